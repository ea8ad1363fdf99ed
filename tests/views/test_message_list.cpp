// The message list: search as literal text, cells, column sets, row metrics, status texts, the
// thread pane over a real messages.db (states, selection fallback, Next/Previous, unified folders,
// drag data, bounded states), the drawing of rows (backgrounds, selection, summary part) and the
// content summariser.
#include "ListTestSupport.h"

#include "core/MailFlags.h"
#include "core/NotificationNames.h"
#include "core/StringAdditions.h"
#include "core/TBVPrefs.h"
#include "models/SmartFolder.h"
#include "models/TagsManager.h"
#include "database/MessageRowWriter.h"
#include "database/Transaction.h"
#include "core/Task.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "views/list/CellTextPainter.h"
#include "views/list/ColumnSets.h"
#include "views/list/ListCells.h"
#include "shell/DrawingHelpers.h"
#include "views/list/SearchFilter.h"
#include "views/list/SentenceSummary.h"
#include "views/list/StatusArea.h"
#include "views/list/SummaryLayoutInfo.h"
#include "views/list/SummaryTableHeaderView.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QVBoxLayout>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <thread>
#include "support/TestPaths.h"
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::views;
using listtest::ListStoreTest;

namespace {
const QString kHostile = QStringLiteral("O'Brien \\ 50%");
}

TEST(SearchFilter, MasksGiveOneLiteralComparisonPerField)
{
    struct Case {
        int mask;
        QStringList keys;
        bool caseSensitive;
    };
    const Case cases[] = {
        {0x50, {"sender", "senderEmail", "subject"}, false},
        {0x150, {"sender", "senderEmail", "subject"}, true},
        {0x1 | 0x2 | 0x80, {"account.name", "parent.name", "content"}, false},
        {0x100, {}, true},
    };
    for (const Case &c : cases) {
        const SearchFilter filter(kHostile, c.mask);
        QStringList keys;
        for (const SearchComparison &comparison : filter.comparisons()) {
            keys << comparison.key;
            EXPECT_EQ(comparison.caseSensitive, c.caseSensitive) << c.mask;
        }
        EXPECT_EQ(keys, c.keys) << c.mask;
    }
    EXPECT_EQ(SearchFilter(kHostile, 0x50).predicateText(),
              QStringLiteral("(self.sender CONTAINS[c] \"O'Brien \\\\ 50%\") OR (self.senderEmail CONTAINS[c] "
                             "\"O'Brien \\\\ 50%\") OR (self.subject CONTAINS[c] \"O'Brien \\\\ 50%\")"));
    EXPECT_EQ(SearchFilter(QStringLiteral("a\"b"), 0x140).predicateText(), QStringLiteral("(self.subject CONTAINS \"a\\\"b\")"));
    EXPECT_EQ(likeContainsPattern(QStringLiteral("5%_\\")), QStringLiteral("%5\\%\\_\\\\%"));
    EXPECT_FALSE(SearchFilter(QString(), 0x50).isActive());
    EXPECT_TRUE(SearchFilter(QString(), 0x50).predicateText().isEmpty());
}

TEST(ListCells, SizesIconsAndDeferrals)
{
    const struct {
        quint64 bytes;
        int diamonds;
        const char *text;
    } sizes[] = {{5119, 1, "\t5.0 KB"},      {5120, 2, "\t5.0 KB"},      {102399, 5, "\t100.0 KB"},
                 {102400, 6, "\t100 KB"},    {1023999, 7, "\t1000 KB"},  {1024000, 8, "\t1000 KB"},
                 {1048576, 8, "\t1.0 MB"},   {1073741824, 8, "\t1.0 GB"}, {quint64(1) << 40, 8, "\t1.0 TB"}};
    for (const auto &s : sizes) {
        EXPECT_EQ(sizeGraph(s.bytes), QLatin1Char('\t') + QString(s.diamonds, QChar(0x25C7))) << s.bytes;
        EXPECT_EQ(sizeText(s.bytes), QLatin1String(s.text)) << s.bytes;
    }
    EXPECT_FALSE(sizeIsLarge(1048575));
    EXPECT_TRUE(sizeIsLarge(1048576));
    const struct {
        double height;
        int icon;
    } icons[] = {{22, 16}, {20, 16}, {19.9, 14}, {18, 14}, {16, 14}, {15, 12}, {12, 12}};
    for (const auto &i : icons)
        EXPECT_EQ(iconSizeForRowHeight(i.height), i.icon) << i.height;
    EXPECT_TRUE(defermentTooltip(0).isEmpty());
    EXPECT_EQ(defermentTooltip(1), QStringLiteral("This mail has been deferred once."));
    EXPECT_EQ(defermentTooltip(2), QStringLiteral("This mail has been deferred twice."));
    EXPECT_EQ(defermentTooltip(3), QStringLiteral("This mail has been deferred 3 times."));
    EXPECT_EQ(defaultStandardStyleColumnIdentifiers().size(), 9);
    EXPECT_EQ(defaultSummaryStyleColumnIdentifiers().size(), 8);
    EXPECT_EQ(allColumnIdentifiers().size(), 14);
}

namespace {
QStringList ids(const QVariantList &set)
{
    QStringList out;
    for (const QVariant &v : set)
        out << v.toMap().value(QStringLiteral("identifier")).toString();
    return out;
}
QVariantMap entry(const QString &id, bool active, double width = 50)
{
    return {{QStringLiteral("identifier"), id}, {QStringLiteral("active"), active}, {QStringLiteral("width"), width}};
}
} // namespace

TEST(ColumnSets, MergeKeepsSavedOrderAndPlacesNewColumns)
{
    const QList<LayoutColumn> layout = {{"junk", "Junk", 20}, {"sender", "From", 100}, {"size", "Size", 60},
                                        {"subject", "Subject", 200}, {"dateReceived", "Date", 120}};
    // Saved: subject first, then sender, then a column the layout no longer has.
    const QVariantList saved = {entry("subject", true), entry("sender", true, 140), entry("gone", true)};
    const QVariantList merged = mergeColumnSet(saved, layout, {"junk", "subject"});
    // A new column follows the known column before it in the layout: junk (before every known one)
    // the entry at position 0, size the sender, dateReceived the subject; gone is dropped.
    EXPECT_EQ(ids(merged), (QStringList{"subject", "junk", "dateReceived", "sender", "size"}));
    EXPECT_TRUE(columnIsActive(merged, "junk"));
    EXPECT_FALSE(columnIsActive(merged, "size"));
    EXPECT_EQ(merged.at(3).toMap().value("width").toDouble(), 140);
    EXPECT_EQ(merged.at(3).toMap().value("title").toString(), QStringLiteral("From")); // title added
    EXPECT_EQ(merged.at(4).toMap().value("width").toDouble(), 60);

    // A first start: layout order, defaults active.
    const QVariantList first = mergeColumnSet({}, layout, defaultSummaryStyleColumnIdentifiers());
    EXPECT_EQ(ids(first), (QStringList{"junk", "sender", "size", "subject", "dateReceived"}));
    EXPECT_EQ(activeIdentifiers(first), (QStringList{"junk", "subject", "dateReceived"}));

    // Moving to the far right and merging again keeps it there.
    const QVariantList moved = moveColumnEntry(first, "junk", QString());
    EXPECT_EQ(ids(mergeColumnSet(moved, layout, {})).last(), QStringLiteral("junk"));
    EXPECT_EQ(ids(moveColumnEntry(first, "subject", "sender")), (QStringList{"junk", "subject", "sender", "size", "dateReceived"}));
    EXPECT_EQ(moveColumnEntry(first, "nothing", "sender"), first);
    const QVariantList updated = updatedColumnSet(first, {"size", "junk"}, {77, 21});
    EXPECT_EQ(activeIdentifiers(updated), (QStringList{"junk", "size"}));
    EXPECT_EQ(updated.at(2).toMap().value("width").toDouble(), 77);
}

class LayoutMetricsTest : public ListStoreTest {};

TEST_F(LayoutMetricsTest, SummaryRowIsNinetyAndShrinksBack)
{
    UserDefaults::standard().remove(QStringLiteral("SummaryColumns"));
    SummaryLayoutInfo::activeTableColumnsChanged();
    SummaryLayoutInfo info;
    info.setCurrentLayoutStyle(StandardStyle);
    info.initializeIVars();
    const double standard = info.currentHeadingSize();
    EXPECT_NEAR(info.currentSize(), standard + 0.0014, 1e-9);
    info.setCurrentLayoutStyle(SummaryStyle);
    int steps = 0;
    while (info.advanceOneStep())
        ++steps;
    EXPECT_GE(steps + 1, 5);
    EXPECT_LE(steps + 1, 6);
    EXPECT_DOUBLE_EQ(info.currentSize(), 90.0);
    EXPECT_EQ(info.incrementer(SummaryLayoutInfo::ContentSpacingOuter), 0.0);
    info.setCurrentLayoutStyle(StandardStyle);
    while (info.advanceOneStep()) {
    }
    EXPECT_NEAR(info.currentSize(), standard + 0.0014, 1e-9);
    // With the sender shown as a column the sender line takes no room.
    UserDefaults::standard().setObject(QStringLiteral("SummaryColumns"), QVariantList{entry("sender", true)});
    SummaryLayoutInfo::activeTableColumnsChanged();
    info.setCurrentLayoutStyle(SummaryStyle);
    while (info.advanceOneStep()) {
    }
    EXPECT_DOUBLE_EQ(info.currentSize(), 72.0);
    UserDefaults::standard().remove(QStringLiteral("SummaryColumns"));
    SummaryLayoutInfo::activeTableColumnsChanged();
}

namespace {
tbv::Ref<Task> task(const QString &label, const QString &status, float max, float value, int valueType)
{
    auto command = TaskCommand::createWithCommand(QStringLiteral("test"), {});
    tbv::Ref<Task> t = tbv::makeRef<Task>(label, command);
    t->setStatus(status);
    t->setValueType(valueType);
    t->setMaxValue(max);
    t->setValue(value);
    return t;
}
} // namespace

TEST(StatusArea, Texts)
{
    EXPECT_EQ(statusTextForTask(*task("Fetching", "Inbox", 5, 2, 2)), QStringLiteral("Fetching: Inbox 40%"));
    EXPECT_EQ(statusTextForTask(*task("Fetching", "Inbox", 5, 2, 0)), QStringLiteral("Fetching: Inbox 2 of 5"));
    EXPECT_EQ(statusTextForTask(*task("Fetching", "", 5, 2, 2)), QStringLiteral("Fetching 40%"));
    EXPECT_EQ(statusTextForTask(*task("Fetching", "Inbox", 5.9f, 2.9f, 0)), QStringLiteral("Fetching: Inbox 2 of 5"));
    EXPECT_EQ(statusTextForTask(*task("Fetching", "Inbox", 0, 0, 0)), QStringLiteral("Fetching: Inbox"));
    auto aborting = task("Fetching", "Inbox", 5, 2, 2);
    aborting->abort();
    EXPECT_EQ(statusTextForTask(*aborting), QStringLiteral("Fetching: Aborting..."));
    aborting->setTimeout(1);
    EXPECT_EQ(statusTextForTask(*aborting), QStringLiteral("Fetching: Aborted"));
}

TEST(StatusArea, ForegroundWinsBackgroundWaitsAndRemovalClears)
{
    // The tasks first: their own change notices reach every status area.
    auto running = task("Fetching", "Inbox", 5, 2, 2);
    auto background = task("Checking", "Work", 0, 0, 0);
    background->setBackgroundTask(true);
    auto silent = task("Quiet", "", 0, 0, 0);
    silent->setBackgroundTask(true);
    tbv::Ref<Task> foreground = running, last = running;
    StatusArea area(nullptr, {[&] { return foreground; }, [&] { return last; }});
    area.progressDidChange(TaskManager::TaskAdded, running.get());
    EXPECT_EQ(area.statusText(), QStringLiteral("Fetching: Inbox 40%"));
    EXPECT_TRUE(area.stopButtonShown());
    EXPECT_FALSE(area.spinning()); // a bar once maximum and value are set
    area.progressDidChange(TaskManager::TaskUpdated, background.get());
    EXPECT_EQ(area.statusText(), QStringLiteral("Fetching: Inbox 40%"));
    // Back to a spinner when the maximum returns to 0.
    running->setMaxValue(0);
    area.progressDidChange(TaskManager::TaskUpdated, running.get());
    EXPECT_TRUE(area.spinning());
    EXPECT_EQ(area.statusText(), QStringLiteral("Fetching: Inbox"));
    // Failed and finished: the error mark, no stop button.
    running->command()->setError(-9990);
    running->setTimeout(1);
    area.progressDidChange(TaskManager::TaskUpdated, running.get());
    EXPECT_TRUE(area.errorShown());
    EXPECT_FALSE(area.stopButtonShown());
    // A background task without status is never shown.
    foreground = last = nullptr;
    area.progressDidChange(TaskManager::TaskUpdated, silent.get());
    EXPECT_EQ(area.statusText(), QString());
    area.progressDidChange(TaskManager::TaskRemoved, nullptr);
    EXPECT_EQ(area.statusText(), QString());
    EXPECT_FALSE(area.stopButtonShown());
    EXPECT_FALSE(area.errorShown());
    EXPECT_FALSE(area.animating());
}

TEST(StatusArea, StopAbortsSubtaskTaskAndAncestors)
{
    tbv::Ref<Task> none;
    StatusArea area(nullptr, {[&] { return none; }, [&] { return none; }});
    area.stopTask(); // nothing displayed: nothing happens
    auto parent = task("Sync", "", 0, 0, 0);
    auto child = task("Fetch", "", 0, 0, 0);
    auto sub = task("Part", "", 0, 0, 0);
    child->setParent(parent.get());
    child->setSubtask(sub);
    sub->setParent(child.get());
    area.progressDidChange(TaskManager::TaskAdded, child.get());
    area.stopTask();
    EXPECT_TRUE(sub->isAborting());
    EXPECT_TRUE(child->isAborting());
    EXPECT_TRUE(parent->isAborting());
}

class ThreadPaneTest : public ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        inbox = newMailbox()->uid();
        other = newMailbox(2)->uid();
        // Ten messages, one a minute; subjects in the opposite order of their dates.
        for (int i = 0; i < 10; ++i)
            uids << addMessage(inbox, QStringLiteral("sender%1@example.org").arg(i), QStringLiteral("Subject %1").arg(char('J' - i)),
                               1700000000 + 60 * i, i < 3 ? 0 : 1);
        TBVPrefs::setBool(false, QStringLiteral("useSummaryLayoutStyle"));
        view = std::make_unique<SummaryTableView>();
        view->resize(800, 400);
        model = new MessageListModel(getDBFile(MessagesDB), view.get());
        pane = std::make_unique<ThreadPaneManager>(view.get(), model);
        connect = QObject::connect(pane.get(), &ThreadPaneManager::newSelectedItems,
                                   [this](const QList<qint64> &s) { notified << s; });
    }
    void TearDown() override
    {
        pane.reset();
        view.reset();
        ListStoreTest::TearDown();
    }
    void show(const QList<ShownFolder> &folders)
    {
        pane->setCachedContainers(folders);
        ASSERT_TRUE(waitForOrder(*model));
    }
    QList<qint64> rowsAsUids() const { return QList<qint64>(model->uids().begin(), model->uids().end()); }
    // A smart folder of one criterion, as the folder tree hands it to the list.
    static ShownFolder smartFolder(const QString &name, const TBVSmartFolderCondition &criterion)
    {
        return smartFolder(name, QList<TBVSmartFolderCondition>{criterion});
    }
    // All of the criteria.
    static ShownFolder smartFolder(const QString &name, const QList<TBVSmartFolderCondition> &all)
    {
        const auto criteria = TBVSmartFolder::smartFolderWithQueryData(all, true);
        ShownFolder smart;
        smart.url = QStringLiteral("smart://") + name;
        smart.name = smart.tbvPath = name;
        smart.kind = ShownFolder::Smart;
        smart.smartWhere = criteria->query();
        smart.smartValues = criteria->queryAttributes();
        return smart;
    }

    qint64 inbox = 0, other = 0;
    QList<qint64> uids;
    std::unique_ptr<SummaryTableView> view;
    MessageListModel *model = nullptr;
    std::unique_ptr<ThreadPaneManager> pane;
    QList<QList<qint64>> notified;
    QMetaObject::Connection connect;
};

TEST_F(ThreadPaneTest, NewestFirstAndStateKeys)
{
    const ShownFolder box = folder(inbox, "INBOX", "Acct/INBOX", "Acct");
    show({box});
    ASSERT_EQ(model->rowCount(), 10);
    EXPECT_EQ(model->uidAt(0), uids.last());
    EXPECT_EQ(pane->currentCachedStateKey(), QStringLiteral("Acct/INBOX/"));
    EXPECT_EQ(pane->parentCachedStateKey(), QStringLiteral("Acct/"));
    // Two folders: sorted by name.
    EXPECT_EQ(ThreadPaneManager::cachedStateKeyForContainers({folder(1, "Zeta", "P2"), folder(2, "Alpha", "P1")}, {}),
              QStringLiteral("P1/P2/"));
    // A search gives its own state key (the canonical predicate text).
    pane->setSearch(kHostile, 0x50);
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(pane->currentCachedStateKey(), QStringLiteral("Acct/INBOX/") + SearchFilter(kHostile, 0x50).predicateText() + "/");
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ThreadPaneTest, SearchMatchesTheTextLiterally)
{
    const qint64 box = newMailbox()->uid();
    const qint64 hit = addMessage(box, "x@example.org", QStringLiteral("Re: O'Brien \\ 50% off"), 1700000000);
    addMessage(box, "y@example.org", QStringLiteral("O'Brien x 500 off"), 1700000001);
    addMessage(box, "z@example.org", QStringLiteral("OBrien \\ 50 percent"), 1700000002);
    addMessage(box, "w@example.org", QStringLiteral("o'brien \\ 50% lower"), 1700000003);
    show({folder(box, "Box", "Acct/Box")});
    ASSERT_EQ(model->rowCount(), 4);
    model->index(model->rowForUid(hit), 0).data(); // asks for the row's values
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return model->valuesAt(model->rowForUid(hit)); }));
    EXPECT_EQ(model->valuesForUid(hit).subject, QStringLiteral("Re: O'Brien \\ 50% off")) << "the prefix, a space, the rest";
    pane->setSearch(kHostile, 0x40);
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(model->rowCount(), 2); // case-blind: the lower-case one too
    pane->setSearch(kHostile, 0x140);
    ASSERT_TRUE(waitForOrder(*model));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->uidAt(0), hit);
    // The first match is selected while searching.
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{hit});
    pane->setSearch(QStringLiteral("_"), 0x40);
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(model->rowCount(), 0);
    pane->setSearch(QStringLiteral("Box"), 0x2); // folder name, matched outside SQL
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(model->rowCount(), 4);
}

// A smart folder's messages lie in any mailbox: the account and folder search scopes match the
// names of the mailboxes they lie in, the count stays the folder's while searching, the Account
// and Mailbox columns and the drag data name each message's own account.
TEST_F(ThreadPaneTest, SmartFolderSearchScopesCountAndDragDataTakeTheMessagesMailboxes)
{
    // The suite shares one store: "Everything" would also hold the earlier tests' messages.
    const QByteArray others = "delete from messages where mailbox_id not in (" + QByteArray::number(inbox) + ", "
                              + QByteArray::number(other) + ")";
    ASSERT_TRUE(db->DirectStatement(others.constData()));
    const qint64 elsewhere = addMessage(other, "o@example.org", "Elsewhere", 1700000500);
    ShownFolder smart = smartFolder("Everything", TBVSmartFolderCondition::condition("messages.size", 0, SmartGreater));
    smart.searchMailboxes = {{inbox, 1, "INBOX", "Home"}, {other, 2, "Archive", "Office"}};
    show({smart});
    ASSERT_EQ(model->rowCount(), 11);
    EXPECT_EQ(model->unfilteredCount(), 11);

    const struct {
        const char *text;
        int mask;
        int rows;
    } searches[] = {
        {"offi", ScopeAccount, 1}, {"HOME", ScopeAccount, 10}, {"arch", ScopeFolder, 1},
        {"inbox", ScopeFolder, 10}, {"nowhere", ScopeAccount | ScopeFolder, 0},
        {"Office", ScopeAccount | ScopeCaseSensitive, 1}, {"office", ScopeAccount | ScopeCaseSensitive, 0},
    };
    for (const auto &c : searches) {
        SCOPED_TRACE(c.text);
        pane->setSearch(QString::fromUtf8(c.text), c.mask);
        ASSERT_TRUE(waitForOrder(*model));
        EXPECT_EQ(model->rowCount(), c.rows);
        EXPECT_EQ(model->unfilteredCount(), 11);
    }
    pane->setSearch(QStringLiteral("offi"), ScopeAccount);
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(rowsAsUids(), QList<qint64>{elsewhere});
    // The Account and Mailbox columns name the message's own mailbox.
    const auto cell = [&](int row, const char *column) {
        const QModelIndex index = model->index(row, MessageListModel::columnOf(QString::fromLatin1(column)));
        index.data(); // asks for the row's values
        tbv::test::pumpUntil([&] { return model->valuesAt(row) != nullptr; });
        return index.data().toString();
    };
    EXPECT_EQ(cell(0, "accountName"), QStringLiteral("Office"));
    EXPECT_EQ(cell(0, "mailbox"), QStringLiteral("Archive"));

    const auto parsed = plist::parse(pane->itemPboardText({elsewhere, uids.at(0)}).toUtf8());
    ASSERT_TRUE(parsed.has_value());
    const QVariantList accounts = parsed->toList();
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts.at(0).toMap().value("accountID").toString(), QStringLiteral("2"));
    EXPECT_EQ(accounts.at(1).toMap().value("accountID").toString(), QStringLiteral("1"));
    EXPECT_EQ(accounts.at(1).toMap().value("mailboxes").toList().value(0).toMap().value("mailboxID").toString(),
              QString::number(inbox));
}

// A selected message that stops matching its smart folder leaves the list without its neighbour
// being chosen (showing that one would read it, and so on through the folder).
TEST_F(ThreadPaneTest, AMessageLeavingASmartFolderSelectsNoNeighbour)
{
    const qint64 box = newMailbox()->uid();
    addMessage(box, "a@example.org", "Leaving 1", 1700000000);
    const qint64 second = addMessage(box, "b@example.org", "Leaving 2", 1700000001);
    addMessage(box, "c@example.org", "Leaving 3", 1700000002);
    show({smartFolder("Large", TBVSmartFolderCondition::condition("messages.size", 50, SmartGreater))});
    const int before = model->rowCount();
    ASSERT_GE(before, 3);
    view->selectRow(model->rowForUid(second));
    ASSERT_EQ(pane->selectedUids(), QList<qint64>{second});
    ASSERT_TRUE(db->DirectStatement(("update messages set size = 0 where ROWID = " + QByteArray::number(second)).constData()));
    model->refresh();
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == before - 1; })) << model->rowCount();
    EXPECT_TRUE(pane->selectedUids().isEmpty()) << pane->selectedUids().value(0);
}

// A smart folder's "contains" criterion is a literal substring test, whatever the value holds.
TEST_F(ThreadPaneTest, SmartFolderContainsMatchesTheValueLiterally)
{
    const qint64 box = newMailbox()->uid();
    QHash<QString, qint64> byPrefix;
    for (const QString &prefix : {QStringLiteral("it's 100%_done"), QStringLiteral("IT'S 100%_DONE"),
                                  QStringLiteral("it's 1000Xdone"), QStringLiteral("its 100%_done"),
                                  QStringLiteral("it''s 100%_done")}) {
        const qint64 uid = addMessage(box, "p@example.org", "Prefixed", 1700000000 + byPrefix.size());
        auto stmt = db->Statement("update messages set subject_prefix = ? where ROWID = ?");
        ASSERT_TRUE(stmt);
        stmt->Bind(0, prefix);
        stmt->Bind(1, (long long)uid);
        ASSERT_TRUE(stmt->Execute());
        byPrefix.insert(prefix, uid);
    }
    show({smartFolder("Done", TBVSmartFolderCondition::condition("messages.subject_prefix",
                                                                 QStringLiteral("it's 100%_done"), SmartContains))});
    // The quote, the per-cent sign and the underscore stand for themselves; case is not compared.
    const QList<qint64> rows = rowsAsUids();
    EXPECT_EQ(QSet<qint64>(rows.begin(), rows.end()),
              (QSet<qint64>{byPrefix.value("it's 100%_done"), byPrefix.value("IT'S 100%_DONE")}));
}

TEST_F(ThreadPaneTest, ParentSortThenRestoreAndDeleteFallback)
{
    // The account was sorted by subject, ascending: its Inbox takes that order the first time.
    QVariantMap archive{{"cachedDisplayState", QVariantMap{{"Acct/", QVariantMap{{"SortDescriptors", QStringList{"1,subject,compare:"}}}}}}};
    pane->restoreWithDefaults(archive);
    show({folder(inbox, "INBOX", "Acct/INBOX", "Acct")});
    EXPECT_EQ(view->sortKey(), QStringLiteral("subject"));
    EXPECT_TRUE(view->sortAscending());
    EXPECT_EQ(model->uidAt(0), uids.last()); // Subject A
    // Delete the message at row 5: row 4 of the new list is selected.
    QList<qint64> deleted;
    pane->deleter = [&](const QList<qint64> &d, bool immediately) {
        deleted = d;
        EXPECT_FALSE(immediately);
        return d;
    };
    view->selectRow(5);
    const qint64 victim = model->uidAt(5);
    const qint64 above = model->uidAt(4);
    pane->deleteMessages(false);
    EXPECT_EQ(deleted, QList<qint64>{victim});
    EXPECT_EQ(model->rowCount(), 9);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{above});
    // At row 0, row 0.
    view->selectRow(0);
    const qint64 second = model->uidAt(1);
    pane->deleteMessages(false);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{second});
    // A message whose deletion could not be handed over (no model object) keeps its row and stays
    // selected; of two, only the one handed over leaves.
    const qint64 orphan = model->uidAt(2), deletable = model->uidAt(3);
    pane->deleter = [&](const QList<qint64> &d, bool) {
        deleted = d;
        return d.contains(deletable) ? QList<qint64>{deletable} : QList<qint64>{};
    };
    view->selectRow(2);
    pane->deleteMessages(false);
    EXPECT_EQ(deleted, QList<qint64>{orphan});
    EXPECT_EQ(model->rowCount(), 8);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{orphan});
    view->selectionModel()->select(QItemSelection(model->index(2, 0), model->index(3, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    pane->deleteMessages(false);
    EXPECT_EQ(deleted, (QList<qint64>{orphan, deletable}));
    EXPECT_EQ(model->rowCount(), 7);
    EXPECT_EQ(model->rowForUid(orphan), 2);
    EXPECT_EQ(model->rowForUid(deletable), -1);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{orphan});
    pane->deleter = [&](const QList<qint64> &d, bool) { return deleted = d; };
    // Immediate deletion only after the confirmation.
    pane->confirmImmediateDelete = [] { return false; };
    deleted.clear();
    pane->deleteMessages(true);
    EXPECT_TRUE(deleted.isEmpty());

    // Another folder and back: the selection and sort come back.
    const qint64 kept = pane->selectedUids().value(0);
    pane->updateCachedDisplayState();
    show({folder(other, "Other", "Acct2/Other", "Acct2", 2)});
    EXPECT_EQ(view->sortKey(), QStringLiteral("dateReceived"));
    EXPECT_TRUE(pane->selectedUids().isEmpty());
    show({folder(inbox, "INBOX", "Acct/INBOX", "Acct")});
    EXPECT_EQ(view->sortKey(), QStringLiteral("subject"));
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{kept});
}

// A deletion in the list removes its rows in place: the rows in view stay where they were and
// the row above the first deleted one is selected, with no new order read.
TEST_F(ThreadPaneTest, DeleteRemovesRowsInPlaceKeepingTheView)
{
    for (int i = 0; i < 200; ++i)
        uids << addMessage(inbox, QStringLiteral("more%1@example.org").arg(i), QStringLiteral("More %1").arg(i), 1700001000 + 60 * i);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kWindowWaitMs));
    show({folder(inbox, "INBOX", "Acct/INBOX", "Acct")});
    const int before = model->rowCount();
    ASSERT_EQ(before, 210);
    pane->deleter = [](const QList<qint64> &d, bool) { return d; };
    // Two runs: rows 10 to 12, above the rows in view, and row 150, in view.
    view->selectionModel()->select(QItemSelection(model->index(10, 0), model->index(12, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->select(QItemSelection(model->index(150, 0), model->index(150, 0)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QList<qint64> leaving = pane->selectedUids();
    ASSERT_EQ(leaving.size(), 4);
    const qint64 above = model->uidAt(9);
    view->scrollTo(model->index(140, 0), QAbstractItemView::PositionAtTop);
    const int top = view->rowAt(0);
    ASSERT_GT(top, 100);
    const qint64 topUid = model->uidAt(top);
    const int topY = view->rowViewportPosition(top);
    int resets = 0, removals = 0;
    const QMetaObject::Connection resetting = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    const QMetaObject::Connection removing = QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    pane->deleteMessages(false);
    QObject::disconnect(resetting);
    QObject::disconnect(removing);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(removals, 2);
    EXPECT_FALSE(model->orderPending());
    EXPECT_EQ(model->rowCount(), before - 4);
    for (qint64 uid : leaving)
        EXPECT_EQ(model->rowForUid(uid), -1);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{above});
    EXPECT_EQ(model->uidAt(view->rowAt(0)), topUid);
    EXPECT_EQ(view->rowViewportPosition(model->rowForUid(topUid)), topY);
    // The rows left are the store's order without the deleted ones.
    QVector<qint64> expected = MessageReadQueries(getDBFile(MessagesDB)).order(model->query()).value_or(QVector<qint64>());
    expected.removeIf([&](qint64 uid) { return leaving.contains(uid); });
    EXPECT_EQ(model->uids(), expected);
}

TEST_F(ThreadPaneTest, NextAndPreviousFollowTheSortDirection)
{
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    ASSERT_FALSE(view->sortAscending());
    EXPECT_EQ(pane->selectNextMessage(), 0); // nothing selected
    view->selectRow(4);
    EXPECT_EQ(pane->selectNextMessage(), model->uidAt(3)); // newer is above
    EXPECT_EQ(pane->selectPreviousMessage(), model->uidAt(4));
    view->selectRow(0);
    EXPECT_EQ(pane->selectNextMessage(), 0); // first row: nothing
    view->selectRow(9);
    EXPECT_EQ(pane->selectPreviousMessage(), 0);
    // The three oldest are unread (rows 7 to 9). Previous new from row 3 skips to row 7; Next new
    // with no unread message above selects the adjacent row.
    view->selectRow(3);
    EXPECT_EQ(pane->selectPreviousNewMessage(), uids.at(2));
    view->selectRow(5);
    EXPECT_EQ(pane->selectNextNewMessage(), model->uidAt(4));
    // Ascending: Next goes down.
    view->setSortDescriptor(QStringLiteral("dateReceived"), true);
    emit view->sortDescriptorsChanged(QStringLiteral("dateReceived"), true);
    ASSERT_TRUE(waitForOrder(*model));
    view->selectRow(2);
    EXPECT_EQ(pane->selectNextMessage(), model->uidAt(3));
}

// A long list whose rows were never painted: "next unread" finds the one unread message far away
// with the list's worker reading for it, and the GUI thread opens no connection of its own.
TEST_F(ThreadPaneTest, NextUnreadOverRowsNotPagedInOpensNoConnectionOnTheGuiThread)
{
    const qint64 big = newMailbox()->uid();
    const QByteArray fill = "with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000) "
                            "insert into messages (remote_id, mailbox_id, flags, date_received) select i, "
                            + QByteArray::number(big) + ", case when i = 1 then 0 else 1 end, 1600000000 + i from n";
    ASSERT_TRUE(db->DirectStatement(fill.constData()));
    show({folder(big, "Big", "Acct/Big")});
    ASSERT_EQ(model->rowCount(), 100000);
    const qint64 oldest = model->uidAt(99999); // newest first: the unread message is the last row
    view->selectRow(0);
    ASSERT_EQ(model->valuesAt(50000), nullptr);

    const quint64 opened = connectionsOpenedOnThisThread();
    EXPECT_EQ(pane->selectPreviousNewMessage(), oldest);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{oldest});
    // Towards the top every message is read: the adjacent row.
    EXPECT_EQ(pane->selectNextNewMessage(), model->uidAt(99998));
    EXPECT_EQ(connectionsOpenedOnThisThread(), opened);
    EXPECT_EQ(model->valuesAt(50000), nullptr) << "no page was read for the walk";

    // Asked while a re-sort is being read: the answer comes first and the new order still arrives.
    view->setSortDescriptor(QStringLiteral("dateReceived"), true);
    emit view->sortDescriptorsChanged(QStringLiteral("dateReceived"), true);
    ASSERT_TRUE(model->orderPending());
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the worker is under way
    EXPECT_EQ(model->valuesForUids({oldest}).value(0).uid, oldest);
    ASSERT_TRUE(waitForOrder(*model));
    ASSERT_EQ(model->rowCount(), 100000);
    EXPECT_EQ(model->uidAt(0), oldest);
    EXPECT_EQ(connectionsOpenedOnThisThread(), opened);
}

TEST_F(ThreadPaneTest, UnifiedInboxAndItsAccountInboxListEachMessageOnce)
{
    ShownFolder unified;
    unified.url = "virtual://Inbox";
    unified.name = "Inbox";
    unified.tbvPath = "Inbox";
    unified.kind = ShownFolder::Virtual;
    unified.mailboxes = {{inbox, 1, "INBOX", "Acct1"}, {other, 2, "INBOX", "Acct2"}};
    addMessage(other, "o@example.org", "Elsewhere", 1700000500);
    show({unified, folder(inbox, "INBOX", "Acct/INBOX")});
    EXPECT_EQ(model->rowCount(), 11);
    EXPECT_EQ(QSet<qint64>(model->uids().begin(), model->uids().end()).size(), 11);
    EXPECT_FALSE(view->isColumnHidden(MessageListModel::columnOf("accountName"))); // account column for unified folders
}

TEST_F(ThreadPaneTest, SelectionNotifiesOnceAndDragDataRoundTrips)
{
    const qint64 second = addMessage(other, "o@example.org", "Elsewhere", 1700000500);
    ShownFolder both = folder(inbox, "INBOX", "Acct/INBOX");
    both.mailboxes << ShownMailbox{other, 2, "Other", "Acct2"};
    show({both});
    notified.clear();
    view->selectRow(model->rowForUid(uids.at(2)));
    ASSERT_EQ(notified.size(), 1);
    EXPECT_EQ(notified.last(), QList<qint64>{uids.at(2)});
    // A re-sort that keeps the same messages selected does not notify.
    view->setSortDescriptor(QStringLiteral("subject"), true);
    emit view->sortDescriptorsChanged(QStringLiteral("subject"), true);
    ASSERT_TRUE(waitForOrder(*model));
    EXPECT_EQ(notified.size(), 1);
    EXPECT_EQ(pane->selectedUids(), QList<qint64>{uids.at(2)});

    const QString text = pane->itemPboardText({uids.at(1), second, uids.at(0)});
    const auto parsed = plist::parse(text.toUtf8());
    ASSERT_TRUE(parsed.has_value());
    const QVariantList accounts = parsed->toList();
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts.at(0).toMap().value("accountID").toString(), QStringLiteral("1"));
    const QVariantList boxes = accounts.at(0).toMap().value("mailboxes").toList();
    ASSERT_EQ(boxes.size(), 1);
    const QVariantMap box = boxes.at(0).toMap();
    EXPECT_EQ(box.value("mailboxID").toString(), QString::number(inbox));
    EXPECT_EQ(box.value("messages").toStringList(), (QStringList{QString::number(uids.at(1)), QString::number(uids.at(0))}));
    EXPECT_EQ(box.value("uids").toStringList(), box.value("messages").toStringList());
    EXPECT_EQ(box.value("remoteUIDs").toStringList(), (QStringList{"7", "7"}));
    EXPECT_EQ(accounts.at(1).toMap().value("accountID").toString(), QStringLiteral("2"));
    // A plain drag onto a folder moves; a copy stays possible.
    EXPECT_EQ(model->supportedDragActions(), Qt::MoveAction | Qt::CopyAction);
    EXPECT_EQ(view->defaultDropAction(), Qt::MoveAction);
    EXPECT_EQ(pane->totalMessagesText(), QStringLiteral("1 of 11 selected"));
    view->clearSelection();
    EXPECT_EQ(pane->totalMessagesText(), QStringLiteral("11 messages"));
}

TEST_F(ThreadPaneTest, ColumnSetsStayApartPerStyleAndFolder)
{
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    const QVariantList summary = {entry("subject", true), entry("size", true)};
    pane->setTableColumnIdentifiers(summary, SummaryStyle);
    EXPECT_EQ(pane->tableColumnIdentifiersForStyle(SummaryStyle), summary);
    EXPECT_FALSE(columnIsActive(pane->tableColumnIdentifiersForStyle(StandardStyle), "size"));
    // Showing a column from the header menu stores it as active in the current set.
    ASSERT_TRUE(view->isColumnHidden(MessageListModel::columnOf("size")));
    view->activateTableColumnWithIdentifier("size", true);
    EXPECT_TRUE(columnIsActive(view->standardColumns(), "size"));
    EXPECT_TRUE(columnIsActive(pane->tableColumnIdentifiersForStyle(StandardStyle), "size"));
    // Hiding a column by hand turns the automatic account column off.
    UserDefaults::standard().remove("DisplayAccountsColumnForVirtualFolders");
    for (QAction *item : view->columnsMenu()->actions())
        if (item->data().toString() == QLatin1String("size"))
            item->setChecked(false);
    EXPECT_TRUE(view->isColumnHidden(MessageListModel::columnOf("size")));
    EXPECT_FALSE(UserDefaults::standard().boolValue("DisplayAccountsColumnForVirtualFolders"));
    UserDefaults::standard().remove("DisplayAccountsColumnForVirtualFolders");
}

// Columns chosen in one folder stay there: a smart folder's chosen column and the account column it
// shows by itself are not on in INBOX when the user comes back to it, nor INBOX's in the smart folder.
TEST_F(ThreadPaneTest, EachFolderKeepsItsOwnColumns)
{
    UserDefaults::standard().remove("DisplayAccountsColumnForVirtualFolders");
    const auto shown = [this](const char *id) { return !view->isColumnHidden(MessageListModel::columnOf(id)); };
    const ShownFolder box = folder(inbox, "INBOX", "Acct/INBOX");
    const ShownFolder large = smartFolder("Large", TBVSmartFolderCondition::condition("messages.size", 0, SmartGreater));
    show({box});
    ASSERT_FALSE(shown("size"));
    show({large});
    EXPECT_TRUE(shown("accountName"));
    view->activateTableColumnWithIdentifier("size", true);
    show({box});
    EXPECT_FALSE(shown("size"));
    EXPECT_FALSE(shown("accountName"));
    view->activateTableColumnWithIdentifier("to", true);
    show({large});
    EXPECT_TRUE(shown("size"));
    EXPECT_FALSE(shown("to"));
    show({box});
    EXPECT_TRUE(shown("to"));
    EXPECT_FALSE(shown("size"));
}

TEST_F(ThreadPaneTest, RememberedStatesAreBoundedAndPruned)
{
    pane->folderExists = [](const QString &url) { return url != QLatin1String("test://Gone/INBOX"); };
    show({folder(inbox, "INBOX", "Gone/INBOX")});
    view->selectRow(1);
    pane->updateCachedDisplayState();
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    // One more remembered state for every search typed.
    for (int i = 0; i < ThreadPaneManager::kMaxRememberedStates + 20; ++i) {
        pane->setSearch(QStringLiteral("s%1").arg(i), 0x40);
        pane->updateCachedDisplayState();
    }
    pane->setSearch(QString(), 0x40);
    ASSERT_TRUE(waitForOrder(*model));
    view->selectRow(2);
    pane->updateCachedDisplayState();
    const QVariantMap states = pane->defaultsDictionary().value("cachedDisplayState").toMap();
    EXPECT_EQ(states.size(), ThreadPaneManager::kMaxRememberedStates);
    EXPECT_FALSE(states.contains("Gone/INBOX/"));
    EXPECT_TRUE(states.contains(pane->currentCachedStateKey()));
}

TEST_F(ThreadPaneTest, SummaryStyleAnimatesToNinetyPointRows)
{
    UserDefaults::standard().remove(QStringLiteral("SummaryColumns"));
    view->setLayoutStyle(StandardStyle);
    while (view->animating())
        view->animateOneStep();
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    view->setNewLayoutStyle();
    EXPECT_EQ(view->layoutStyle(), SummaryStyle);
    EXPECT_TRUE(view->animating());
    view->setNewLayoutStyle(); // ignored while animating
    while (view->animating())
        view->animateOneStep();
    EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 90);
    view->setNewLayoutStyle();
    while (view->animating())
        view->animateOneStep();
    EXPECT_LT(view->verticalHeader()->defaultSectionSize(), 30);
}

TEST_F(ThreadPaneTest, BurstOfChangeNoticesGivesOneRebuildAndMarkColumnsToggle)
{
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    int rebuilds = 0;
    QObject::connect(model, &MessageListModel::orderChanged, [&] { ++rebuilds; });
    // The notices are handed to the main thread by a session's worker.
    std::thread worker([this] {
        for (int i = 0; i < 200; ++i)
            NotificationCenter::defaultCenter().postOnMainThread(QLatin1String(kMessagesChangedNotification), nullptr,
                                                                 {{QLatin1String(kMessagesChangedMailboxKey), inbox}});
    });
    worker.join();
    const qint64 added = addMessage(inbox, "late@example.org", "Late arrival", 1800000000);
    ASSERT_TRUE(test::pumpUntil([&] { return rebuilds > 0 && !model->orderPending(); }));
    test::pumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(model->uidAt(0), added);
    // Notices for a mailbox not shown change nothing.
    NotificationCenter::defaultCenter().post(QLatin1String(kMessagesChangedNotification), nullptr,
                                             {{QLatin1String(kMessagesChangedMailboxKey), other}});
    test::pumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(rebuilds, 1);

    // A click in the unread or junk column toggles that mark without selecting the row.
    QList<QPair<qint64, QString>> toggled;
    pane->markToggler = [&](qint64 uid, const QString &id) { toggled << qMakePair(uid, id); };
    view->show();
    view->clearSelection();
    for (const char *id : {"unseen", "junk"}) {
        const int column = MessageListModel::columnOf(QLatin1String(id));
        view->setColumnHidden(column, false);
        const QRect cell = view->visualRect(model->index(2, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_EQ(toggled.at(0), qMakePair(model->uidAt(2), QStringLiteral("unseen")));
    EXPECT_EQ(toggled.at(1).second, QStringLiteral("junk"));
    EXPECT_TRUE(pane->selectedUids().isEmpty());
}

// Mail arriving as the IMAP session stores it (batches committed on its thread) while another client
// takes mail out of the folder shown (moves it away, or reads it out of an unread smart folder): the
// list changes in place, without a reset, for a mailbox, a folder over several mailboxes and a smart
// folder alike; the selected message stays selected and the rows in view stay where they were.
TEST_F(ThreadPaneTest, ArrivalsAndMovesAwayKeepTheSelectionAndTheRowsInView)
{
    const qint64 third = newMailbox(3)->uid();
    const auto moveAway = [this](SQLDatabase *db, const tbv::Ref<SQLMessage> &m) {
        m->updateMailbox(other, db);
        m->saveToDB(db);
    };
    const auto markRead = [](SQLDatabase *db, const tbv::Ref<SQLMessage> &m) {
        m->updateFlags(m->flags() | kMessageSeen, db);
        m->saveToDB(db);
    };
    ShownFolder unified;
    unified.url = unified.name = unified.tbvPath = QStringLiteral("Both");
    unified.kind = ShownFolder::Virtual;
    unified.mailboxes = {{inbox, 1, "INBOX", "Acct1"}, {third, 3, "INBOX", "Acct3"}};
    const ShownFolder unread = smartFolder(
        "Unread", QList<TBVSmartFolderCondition>{TBVSmartFolderCondition::condition("messages.mailbox_id", inbox, SmartEquals),
                                                 TBVSmartFolderCondition("messages.flags", qint64(kMessageSeen), qint64(0), SmartMaskEquals)});
    const struct {
        const char *name;
        ShownFolder shown;
        qint64 arrivals; // the mailbox new mail is stored in
        std::function<void(SQLDatabase *, const tbv::Ref<SQLMessage> &)> leave;
    } cases[] = {
        {"mailbox", folder(inbox, "INBOX", "Acct/INBOX"), inbox, moveAway},
        {"two mailboxes", unified, third, moveAway},
        {"smart folder", unread, inbox, markRead},
    };
    for (int i = 0; i < 300; ++i)
        uids << addMessage(inbox, QStringLiteral("more%1@example.org").arg(i), QStringLiteral("More %1").arg(i), 1700001000 + 60 * i);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kWindowWaitMs));
    quint32 nextRemoteID = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        show({c.shown});
        const int before = model->rowCount();
        ASSERT_GT(before, 300);
        int resets = 0;
        const QMetaObject::Connection counting = QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
        view->selectRow(150);
        const qint64 selected = model->uidAt(150);
        view->scrollTo(model->index(100, 0), QAbstractItemView::PositionAtTop);
        const int top = view->rowAt(0);
        ASSERT_GT(top, 50);
        const qint64 topUid = model->uidAt(top);
        const int topY = view->rowViewportPosition(top);
        // Fifty rows above the ones in view and fifty below the selection go.
        QList<qint64> leaving;
        for (int row = 0; row < 50; ++row)
            leaving << model->uidAt(row);
        for (int row = 200; row < 250; ++row)
            leaving << model->uidAt(row);

        std::thread arrivals([box = c.arrivals, first = nextRemoteID] {
            SQLDatabase *db = openDB(MessagesDB);
            for (int batch = 0; batch < 10; ++batch) {
                Transaction transaction(db);
                MessageRowWriter writer(db, box, QString());
                for (int i = 0; i < 50; ++i) {
                    MessageHeaders h;
                    h.sender = QStringLiteral("new%1@example.org").arg(batch);
                    h.subject = QStringLiteral("New %1.%2").arg(batch).arg(i);
                    h.dateSent = h.dateReceived = QDateTime::fromSecsSinceEpoch(1800000000 + first + batch * 100 + i, Qt::UTC);
                    h.remoteID = quint32(first + batch * 50 + i);
                    EXPECT_GT(writer.add(h, 0, 0), 0);
                }
                EXPECT_TRUE(transaction.commit());
            }
        });
        nextRemoteID += 500;
        std::thread mover([&leave = c.leave, leaving] {
            SQLDatabase *db = openDB(MessagesDB);
            for (qsizetype at = 0; at < leaving.size(); at += 10) {
                Transaction transaction(db);
                for (qint64 uid : leaving.mid(at, 10)) {
                    const tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(uid, db);
                    ASSERT_TRUE(m.get());
                    leave(db, m);
                }
                EXPECT_TRUE(transaction.commit());
            }
        });
        arrivals.join();
        mover.join();
        ASSERT_TRUE(test::pumpUntil([&] { return model->rowCount() == before + 500 - 100 && !model->orderPending(); }))
            << model->rowCount();
        test::pumpFor(std::chrono::milliseconds(200));
        QObject::disconnect(counting);
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(pane->selectedUids(), QList<qint64>{selected});
        EXPECT_EQ(model->uidAt(view->rowAt(0)), topUid);
        EXPECT_EQ(view->rowViewportPosition(model->rowForUid(topUid)), topY);
        // The rows are in the store's order, the new ones on top.
        MessageReadQueries queries(getDBFile(MessagesDB));
        EXPECT_EQ(queries.order(model->query()).value_or(QVector<qint64>()), model->uids());
        ASSERT_TRUE(model->valuesAt(0));
        EXPECT_EQ(model->valuesAt(0)->subject, QStringLiteral("New 9.49"));
        for (qint64 uid : leaving)
            EXPECT_EQ(model->rowForUid(uid), -1);
    }
}

// A tag given to a shown message (from a menu, a rule or another installation) shows in its row
// without a reload by hand.
TEST_F(ThreadPaneTest, ATagAssignedLaterShowsInTheRow)
{
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    view->show(); // rows are read as they are painted
    const TagPtr tag = TagsManager::defaultManager().addTagWithName(QStringLiteral("Review"), TagColor{0.9, 0.5, 0.1, 1}, QString());
    const qint64 uid = uids.at(4);
    const auto mark = [&] {
        return model->index(model->rowForUid(uid), MessageListModel::columnOf(QStringLiteral("subject"))).data(Qt::DecorationRole).value<QIcon>();
    };
    ASSERT_TRUE(test::pumpUntil([&] { return model->valuesAt(model->rowForUid(uid)); }));
    EXPECT_TRUE(mark().isNull());
    tag->assignToMessage(uid, false);
    EXPECT_TRUE(test::pumpUntil([&] { return !mark().isNull(); }, std::chrono::seconds(5)));
    tag->unassignFromMessage(uid, false);
    EXPECT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->valuesAt(model->rowForUid(uid)) && mark().isNull(); },
                                std::chrono::seconds(5)));
    TagsManager::defaultManager().removeTags({tag}, false);
}

// ---------------------------------------------------------------- menu summary, header, drag image

TEST_F(ThreadPaneTest, MenuSummaryOfThousandsSelectedIsBuiltOncePerChange)
{
    {
        Transaction transaction(db);
        for (int i = 0; i < 3000; ++i)
            addMessage(other, "bulk@example.org", QStringLiteral("Bulk %1").arg(i), 1600000000 + i, i == 0 ? 0 : 1);
        ASSERT_TRUE(transaction.commit());
    }
    ShownFolder both = folder(inbox, "INBOX", "Acct/INBOX");
    both.mailboxes << ShownMailbox{other, 2, "Other", "Acct2"};
    show({both});
    ASSERT_EQ(model->rowCount(), 3010);
    // Every bulk row but the oldest (the last row) is read; the three oldest inbox messages are not.
    QItemSelection bulk;
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->uidAt(row) > uids.last())
            bulk.select(model->index(row, 0), model->index(row, 0));
    view->selectionModel()->select(bulk, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int before = pane->selectionSummaryBuilds();
    // A menu opening validates many items: the selection is read once.
    for (int validation = 0; validation < 40; ++validation) {
        EXPECT_EQ(pane->selectionSummary().count, 3000);
    }
    EXPECT_EQ(pane->selectionSummaryBuilds(), before + 1);
    EXPECT_TRUE(pane->selectionSummary().anyUnread); // found past the first pages read

    // A changed selection gives a new summary, the same as reading the rows gives.
    view->selectionModel()->select(QItemSelection(model->index(model->rowForUid(uids.at(0)), 0),
                                                  model->index(model->rowForUid(uids.at(0)), 0)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(pane->selectionSummary().count, 3001);
    EXPECT_TRUE(pane->selectionSummary().anyUnread);
    EXPECT_EQ(pane->selectionSummaryBuilds(), before + 2);
    view->selectRow(model->rowForUid(uids.at(5)));
    EXPECT_EQ(pane->selectionSummary().count, 1);
    EXPECT_FALSE(pane->selectionSummary().anyUnread);
    // Rows read again (a flags change) are read again for the summary too.
    const int builds = pane->selectionSummaryBuilds();
    model->reloadValues();
    pane->selectionSummary();
    EXPECT_EQ(pane->selectionSummaryBuilds(), builds + 1);
    // Ranges that overlap or touch (cells of other columns) count each row once; the unread rows
    // among them (the three oldest inbox messages, rows 7 to 9) are found.
    QItemSelection cells(model->index(0, 0), model->index(7, 0));
    cells.select(model->index(4, 1), model->index(12, 1));
    cells.select(model->index(13, 0), model->index(14, 0));
    view->selectionModel()->select(cells, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(pane->selectionSummary().count, 15);
    EXPECT_TRUE(pane->selectionSummary().anyUnread);
    view->clearSelection();
    EXPECT_EQ(pane->selectionSummary().count, 0);
}

TEST_F(ThreadPaneTest, EngravedHeaderConfigButtonAndSortByPopUp)
{
    UserDefaults::standard().remove(QStringLiteral("SummaryColumns"));
    show({folder(inbox, "INBOX", "Acct/INBOX")});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), tbv::test::kWindowWaitMs));
    SummaryTableHeaderView *header = view->summaryHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->height(), 20);
    const QImage shot = header->grab().toImage();
    QDir().mkpath(tbv::test::artifactPath());
    shot.save(tbv::test::artifactPath(u"/message-list-header.png"));
    // Light at the top of the gradient, darker at the bottom; white and dark rims.
    const int subject = view->columnViewportPosition(MessageListModel::columnOf("subject"));
    const int x = subject + view->columnWidth(MessageListModel::columnOf("subject")) - 30;
    EXPECT_EQ(shot.pixelColor(x, 0), QColor(Qt::white));
    EXPECT_GT(qGray(shot.pixel(x, 4)), qGray(shot.pixel(x, 16)));
    EXPECT_EQ(qGray(shot.pixel(x, 19)), 130);
    // The engraved title: dark text with a light copy one point below it.
    int dark = 0, lightBelowDark = 0;
    for (int px = subject + 8; px < subject + 60; ++px)
        for (int py = 3; py < 18; ++py)
            if (qGray(shot.pixel(px, py)) < 80) {
                ++dark;
                lightBelowDark += qGray(shot.pixel(px, py + 1)) > qGray(shot.pixel(px, py)) ? 1 : 0;
            }
    EXPECT_GT(dark, 10);
    EXPECT_GT(lightBelowDark, 0);
    // The configuration button at the right end: a click there opens the panel and does not sort.
    const QRectF config = header->configOpenImageRect();
    ASSERT_FALSE(config.isEmpty());
    EXPECT_NEAR(config.right(), header->viewport()->width() - 4, 1);
    int opened = 0;
    QObject::connect(view.get(), &SummaryTableView::configRequested, [&] { ++opened; });
    const QString sortBefore = view->sortKey();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, config.center().toPoint());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(view->sortKey(), sortBefore);
    // Elsewhere a click sorts by the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(subject + 20, 10));
    EXPECT_EQ(view->sortKey(), QStringLiteral("subject"));
    EXPECT_EQ(opened, 1);

    // The sort-by pop-up sits over the subject column in the summary style only.
    header->repaint();
    EXPECT_FALSE(header->sortByButton()->isVisible());
    view->setLayoutStyle(SummaryStyle);
    while (view->animating())
        view->animateOneStep();
    view->hideColumn(MessageListModel::columnOf("sender"));
    header->repaint();
    ASSERT_TRUE(header->sortByButton()->isVisible());
    EXPECT_EQ(header->sortByButton()->x(), view->columnViewportPosition(MessageListModel::columnOf("subject")));
    header->sort(QStringLiteral("Sender"));
    EXPECT_EQ(view->headerTitle(MessageListModel::columnOf("subject")), QStringLiteral("Sender"));
    EXPECT_EQ(view->sortKeyForColumn(MessageListModel::columnOf("subject")), QStringLiteral("sender"));
    EXPECT_EQ(view->sortKey(), QStringLiteral("sender"));
    ASSERT_TRUE(waitForOrder(*model));
    header->grab().save(tbv::test::artifactPath(u"/message-list-header-summary.png"));
    // Back in the standard style the column has its own title and key, and the button goes.
    view->setLayoutStyle(StandardStyle);
    while (view->animating())
        view->animateOneStep();
    header->repaint();
    EXPECT_EQ(view->headerTitle(MessageListModel::columnOf("subject")), columnTitle("subject"));
    EXPECT_EQ(view->sortKey(), QStringLiteral("subject"));
    EXPECT_FALSE(header->sortByButton()->isVisible());
}

TEST(SummaryTableViewDrag, CountBadgeAndDragImage)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(QStringLiteral("MessageCountFont"));
    defaults.remove(QStringLiteral("MessageCountFontSize"));
    SummaryTableView view;
    const QImage badge = view.countImageForCount(12);
    // The first badge writes its font into the defaults.
    EXPECT_EQ(defaults.string(QStringLiteral("MessageCountFont")), QStringLiteral("Helvetica-Bold"));
    EXPECT_EQ(defaults.integer(QStringLiteral("MessageCountFontSize")), 11);
    ASSERT_FALSE(badge.isNull());
    const QSizeF size = badge.deviceIndependentSize();
    EXPECT_GT(size.width(), 19);
    // The rim, the light inside, the number's colour.
    EXPECT_EQ(badge.pixelColor(int(size.width() / 2), 0), QColor(170, 170, 204));
    EXPECT_EQ(badge.pixelColor(4, int(size.height() / 2)), QColor(216, 240, 252));
    bool digits = false;
    for (int x = 0; x < badge.width() && !digits; ++x)
        for (int y = 0; y < badge.height() && !digits; ++y)
            digits = badge.pixelColor(x, y) == QColor(85, 102, 136);
    EXPECT_TRUE(digits);
    QDir().mkpath(tbv::test::artifactPath());
    badge.save(tbv::test::artifactPath(u"/drag-count-badge.png"));

    // One message: the picture alone, the offset as given; twelve: picture and badge, the offset moved
    // by half the badge so the picture stays under the pointer.
    QPointF offset(3, 4);
    const QImage one = view.dragImageForRowsWithIndexes(1, &offset);
    EXPECT_EQ(one.deviceIndependentSize(), QSizeF(32, 32));
    EXPECT_EQ(offset, QPointF(3, 4));
    const QImage twelve = view.dragImageForRowsWithIndexes(12, &offset);
    EXPECT_EQ(twelve.deviceIndependentSize(), QSizeF(32 + size.width(), 32));
    EXPECT_EQ(offset, QPointF(size.width() / 2, 4));
    // The badge at full opacity, the picture at 0.6.
    EXPECT_EQ(qAlpha(twelve.pixel(int(32 + size.width() / 2), 16)), 255);
    int picture = 0;
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y)
            picture = std::max(picture, qAlpha(twelve.pixel(x, y)));
    EXPECT_GT(picture, 0);
    EXPECT_LE(picture, 154);
    twelve.save(tbv::test::artifactPath(u"/drag-image-12.png"));
}

// ---------------------------------------------------------------- row drawing

namespace {
::testing::AssertionResult colourNear(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

const QColor kActiveTop(102, 153, 238), kActiveBottom(68, 136, 221);
const QColor kInactiveTop(128, 160, 204), kInactiveBottom(112, 144, 187);
const QColor kDeferredRed(255, 192, 192), kOwnColour(0x33, 0x66, 0xcc);
} // namespace

// ---------------------------------------------------------------- cell text

namespace {
// The box around the pixels that differ from the cell's background, and the colour of the darkest.
struct Ink {
    QRect box;
    QColor darkest;
};
Ink inkOf(const QImage &image, const QColor &background, const QRect &area)
{
    Ink ink;
    int darkest = 256 * 3;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                                 + std::abs(c.blue() - background.blue());
            if (distance < 60)
                continue;
            ink.box |= QRect(x, y, 1, 1);
            if (c.red() + c.green() + c.blue() < darkest) {
                darkest = c.red() + c.green() + c.blue();
                ink.darkest = c;
            }
        }
    return ink;
}
} // namespace

// Text cells drawn from kept text look as the style draws them: place, elision, alignment, colour,
// background, a row lower than the line; cells with more than a line of text are left to the style.
TEST(CellTextPainter, DrawsOneLineCellsAsTheStyleDoes)
{
    QTableView widget;
    QFont bold = widget.font();
    bold.setBold(true);
    struct Case {
        const char *what;
        QString text;
        int width, height;
        Qt::Alignment align;
        QFont font;
        QColor colour, background;
    };
    const QColor white(Qt::white), yellow(254, 244, 156);
    const Case cases[] = {
        {"left", QStringLiteral("Subject number 12 about things"), 320, 23, Qt::AlignLeft | Qt::AlignVCenter, widget.font(), Qt::black, white},
        {"elided", QStringLiteral("Subject number 12 about things and much more besides"), 90, 23, Qt::AlignLeft | Qt::AlignVCenter, widget.font(), Qt::black, white},
        {"right", QStringLiteral("100,000"), 140, 23, Qt::AlignRight | Qt::AlignVCenter, widget.font(), Qt::black, white},
        {"centred mark", QStringLiteral("\u25CF"), 22, 23, Qt::AlignCenter, widget.font(), Qt::black, white},
        {"bold, coloured, on a brush", QStringLiteral("Person 12"), 140, 23, Qt::AlignLeft | Qt::AlignVCenter, bold, QColor(144, 112, 48), yellow},
        {"markup stays text", QStringLiteral("<b>Re:</b> hello"), 200, 23, Qt::AlignLeft | Qt::AlignVCenter, widget.font(), Qt::black, white},
        {"row lower than the line", QStringLiteral("Tight jpqy"), 200, 12, Qt::AlignLeft | Qt::AlignVCenter, widget.font(), Qt::black, white},
    };
    CellTextPainter kept;
    for (const Case &c : cases) {
        QStyleOptionViewItem o;
        o.initFrom(&widget);
        o.widget = &widget;
        o.state |= QStyle::State_Enabled | QStyle::State_Active;
        o.state &= ~QStyle::State_HasFocus;
        o.features = QStyleOptionViewItem::HasDisplay;
        o.rect = QRect(0, 4, c.width, c.height); // the row below the image's top: a line too tall shows
        o.text = c.text;
        o.displayAlignment = c.align;
        o.textElideMode = Qt::ElideRight;
        o.font = c.font;
        o.fontMetrics = QFontMetrics(c.font);
        o.palette.setColor(QPalette::Text, c.colour);
        if (c.background != white)
            o.backgroundBrush = c.background;
        auto draw = [&](bool fromKept) {
            QImage image(c.width, c.height + 8, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            if (fromKept)
                EXPECT_TRUE(kept.paint(&p, o, widget.style(), &widget)) << c.what;
            else
                widget.style()->drawControl(QStyle::CE_ItemViewItem, &o, &p, &widget);
            return image;
        };
        for (int round = 0; round < 2; ++round) { // laid out, then kept
            const QImage style = draw(false), ours = draw(true);
            // On white the whole image, to see that nothing leaves the row; on a brush the row.
            const QRect area = c.background == white ? style.rect() : o.rect;
            const Ink a = inkOf(style, c.background, area), b = inkOf(ours, c.background, area);
            // The cell's own background, inside the row only.
            EXPECT_TRUE(colourNear(ours.pixelColor(c.width - 1, 4), style.pixelColor(c.width - 1, 4))) << c.what;
            EXPECT_TRUE(colourNear(ours.pixelColor(c.width - 1, 1), Qt::white)) << c.what;
            ASSERT_FALSE(a.box.isEmpty()) << c.what;
            EXPECT_LE(std::abs(a.box.left() - b.box.left()), 1) << c.what;
            EXPECT_LE(std::abs(a.box.right() - b.box.right()), 1) << c.what;
            EXPECT_LE(std::abs(a.box.top() - b.box.top()), 1) << c.what;
            EXPECT_LE(std::abs(a.box.bottom() - b.box.bottom()), 1) << c.what;
            EXPECT_TRUE(o.rect.contains(b.box)) << c.what;
            EXPECT_TRUE(colourNear(b.darkest, a.darkest, 40)) << c.what;
        }
    }
    EXPECT_GT(kept.keptTexts(), 0);

    // Not one line of text: the style's.
    QStyleOptionViewItem o;
    o.initFrom(&widget);
    o.features = QStyleOptionViewItem::HasDisplay;
    o.rect = QRect(0, 0, 100, 40);
    QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    for (const QString &text : {QStringLiteral("two\nlines"), QStringLiteral("a\ttab")}) {
        o.text = text;
        EXPECT_FALSE(kept.paint(&p, o, widget.style(), &widget)) << qPrintable(text);
    }
    o.text = QStringLiteral("marked");
    o.features |= QStyleOptionViewItem::HasDecoration;
    o.icon = junkMarkIcon();
    EXPECT_FALSE(kept.paint(&p, o, widget.style(), &widget));
    o.features = QStyleOptionViewItem::HasDisplay;
    o.icon = QIcon();
    o.direction = Qt::RightToLeft;
    EXPECT_FALSE(kept.paint(&p, o, widget.style(), &widget));
}

// A window with the list and a field to take the focus away, over an Inbox and a plain mailbox.
class RowDrawingTest : public ListStoreTest {
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        UserDefaults::standard().remove(QStringLiteral("SummaryColumns"));
        SummaryLayoutInfo::activeTableColumnsChanged();
        inbox = newMailbox(1, kMailboxInbox)->uid();
        plain = newMailbox(1, 0)->uid();
    }
    void TearDown() override
    {
        window.reset();
        TBVPrefs::setBool(false, QStringLiteral("useSummaryLayoutStyle"));
        ListStoreTest::TearDown();
    }
    qint64 add(qint64 mailbox, quint32 flags, qint64 deferments, const QString &colour = QString())
    {
        const int n = ++count;
        const qint64 uid = addMessage(mailbox, QStringLiteral("s%1@example.org").arg(n), QStringLiteral("Row %1").arg(n),
                                      1700000000 - 60 * n, flags);
        auto update = db->Statement("update messages set deferment_count = ? where ROWID = ?");
        update->Bind(0, (long long)deferments);
        update->Bind(1, (long long)uid);
        EXPECT_TRUE(update->Execute());
        if (!colour.isEmpty())
            SQLMessageProperty::addProperty(QVariant(QByteArray("color:") + colour.toUtf8()), uid, QStringLiteral("background"), db);
        return uid;
    }
    // Shows the list over both mailboxes (newest first: rows in the order of adding) and waits for
    // every row's values.
    void open(bool summary)
    {
        TBVPrefs::setBool(summary, QStringLiteral("useSummaryLayoutStyle"));
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        view = new SummaryTableView;
        field = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(field);
        window->resize(900, 500);
        model = new MessageListModel(getDBFile(MessagesDB), view);
        view->setListModel(model);
        ListQuery query;
        query.mailboxIds = {inbox, plain};
        model->setQuery(query);
        ASSERT_TRUE(waitForOrder(*model));
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), tbv::test::kWindowWaitMs));
        view->setFocus();
        view->viewport()->grab();
        ASSERT_TRUE(tbv::test::pumpUntil([&] {
            for (int row = 0; row < model->rowCount(); ++row)
                if (!model->valuesAt(row))
                    return false;
            return true;
        }));
    }
    QImage shot() { return view->viewport()->grab().toImage(); }
    // The middle of a column that stays empty for these messages (no attachments).
    int blankX() const
    {
        const int column = MessageListModel::columnOf(QStringLiteral("hasAttachment"));
        return view->columnViewportPosition(column) + view->columnWidth(column) / 2;
    }
    int top(qint64 uid) const { return view->rowViewportPosition(model->rowForUid(uid)); }
    int height(qint64 uid) const { return view->rowHeight(model->rowForUid(uid)); }
    QColor base() const { return view->viewport()->palette().color(QPalette::Base); }

    qint64 inbox = 0, plain = 0;
    int count = 0;
    std::unique_ptr<QWidget> window;
    SummaryTableView *view = nullptr;
    QLineEdit *field = nullptr;
    MessageListModel *model = nullptr;
};

TEST_F(RowDrawingTest, DeferredUnreadInInboxIsLightRedElseOwnColour)
{
    const qint64 deferredUnread = add(inbox, 0, 2);
    const qint64 deferredRead = add(inbox, kMessageSeen, 1);
    const qint64 coloured = add(inbox, kMessageSeen, 0, QStringLiteral("#ff3366cc"));
    const qint64 redWins = add(inbox, 0, 1, QStringLiteral("#ff3366cc"));
    const qint64 elsewhere = add(plain, 0, 3);
    const qint64 elsewhereColoured = add(plain, 0, 3, QStringLiteral("#ff3366cc"));
    open(false);
    const QImage image = shot();
    image.save(tbv::test::artifactPath(u"/message-list-row-backgrounds.png"));
    const int x = blankX();
    const struct {
        qint64 uid;
        QColor colour;
        const char *what;
    } cases[] = {{deferredUnread, kDeferredRed, "unread deferred in the Inbox"},
                 {deferredRead, base(), "read deferred"},
                 {coloured, kOwnColour, "own colour"},
                 {redWins, kDeferredRed, "unread deferred with its own colour"},
                 {elsewhere, base(), "unread deferred outside an Inbox"},
                 {elsewhereColoured, kOwnColour, "unread deferred outside an Inbox, own colour"}};
    for (const auto &c : cases) {
        const int middle = top(c.uid) + height(c.uid) / 2;
        EXPECT_TRUE(colourNear(image.pixelColor(x, middle), c.colour)) << c.what;
        // Inset by 8 at the sides, and rounded: the corners show the list's own colour.
        EXPECT_TRUE(colourNear(image.pixelColor(3, middle), base())) << c.what;
        EXPECT_TRUE(colourNear(image.pixelColor(9, top(c.uid) + 1), base())) << c.what;
        EXPECT_TRUE(colourNear(image.pixelColor(image.width() - 4, middle), base())) << c.what;
    }
    // A selected row shows the selection alone.
    view->selectRow(model->rowForUid(deferredUnread));
    const QImage selected = shot();
    EXPECT_TRUE(colourNear(selected.pixelColor(x, top(deferredUnread) + height(deferredUnread) - 1), kActiveBottom));
}

// Tags and the message's own colours in the row: a tagged message without a colour of its own lies
// on its tag's colour (lightened), its subject carries a mark per tag and names them in its tip; its
// own text colour colours the text; junk shows the bin picture in its cell and the header.
TEST_F(RowDrawingTest, TagsAndColoursShowInTheRow)
{
    TagsManager &tags = TagsManager::defaultManager();
    const TagPtr urgent = tags.addTagWithName(QStringLiteral("Urgent"), TagColor{0.2, 0.4, 0.9, 1}, QString());
    const TagPtr plainTag = tags.addTagWithName(QStringLiteral("Later"), std::nullopt, QString());
    const qint64 tagged = add(inbox, kMessageSeen, 0);
    const qint64 taggedColoured = add(inbox, kMessageSeen, 0, QStringLiteral("#ff3366cc"));
    const qint64 textColoured = add(inbox, kMessageSeen | kMessageJunk, 0);
    for (qint64 uid : {tagged, taggedColoured}) {
        SQLMessageProperty::addProperty(QVariant::fromValue(urgent->ID()), uid, QStringLiteral("tag"), db);
        SQLMessageProperty::addProperty(QVariant::fromValue(plainTag->ID()), uid, QStringLiteral("tag"), db);
    }
    SQLMessageProperty::addProperty(QVariant(QByteArray("color:#ff00a000")), textColoured, QStringLiteral("foreground"), db);
    open(false);
    const QImage image = shot();
    image.save(tbv::test::artifactPath(u"/message-list-tags-and-colours.png"));
    const QColor tagColour = QColor::fromRgbF(0.2f, 0.4f, 0.9f);
    const QColor lightened = QColor::fromHslF(tagColour.hslHueF(), tagColour.hslSaturationF(), std::max(0.8f, tagColour.lightnessF()));
    EXPECT_TRUE(colourNear(image.pixelColor(blankX(), top(tagged) + height(tagged) / 2), lightened)) << "the tag's colour";
    EXPECT_TRUE(colourNear(image.pixelColor(blankX(), top(taggedColoured) + height(taggedColoured) / 2), kOwnColour))
        << "its own colour first";

    const int subject = MessageListModel::columnOf(QStringLiteral("subject"));
    const QModelIndex taggedSubject = model->index(model->rowForUid(tagged), subject);
    EXPECT_FALSE(taggedSubject.data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(taggedSubject.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Urgent, Later")))
        << taggedSubject.data(Qt::ToolTipRole).toString().toStdString();
    EXPECT_TRUE(model->index(model->rowForUid(textColoured), subject).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(model->index(model->rowForUid(textColoured), subject).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 160, 0));
    EXPECT_EQ(model->index(model->rowForUid(tagged), subject).data(Qt::ForegroundRole), QVariant());

    const int junk = MessageListModel::columnOf(QStringLiteral("junk"));
    const QModelIndex junkCell = model->index(model->rowForUid(textColoured), junk);
    EXPECT_TRUE(junkCell.data().toString().isEmpty());
    EXPECT_FALSE(junkCell.data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(model->index(model->rowForUid(tagged), junk).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(model->headerData(junk, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty()) << "a picture, not a flag";
    EXPECT_FALSE(model->headerData(junk, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull());
    tags.removeTags({urgent, plainTag}, false);
}

TEST_F(RowDrawingTest, SelectionGradientFollowsFocusAndActivation)
{
    const qint64 first = add(inbox, kMessageSeen, 0);
    add(inbox, kMessageSeen, 0);
    open(false);
    view->selectRow(model->rowForUid(first));
    const int x = blankX(), y0 = top(first), y1 = top(first) + height(first) - 1;
    QImage image = shot();
    EXPECT_TRUE(colourNear(image.pixelColor(x, y0), kActiveTop));
    EXPECT_TRUE(colourNear(image.pixelColor(x, y1), kActiveBottom));
    // The cells' text turns white over the gradient.
    const int subject = MessageListModel::columnOf(QStringLiteral("subject"));
    bool white = false;
    for (int sx = view->columnViewportPosition(subject); sx < view->columnViewportPosition(subject) + 60 && !white; ++sx)
        for (int sy = y0; sy <= y1 && !white; ++sy)
            white = colourNear(image.pixelColor(sx, sy), Qt::white, 20);
    EXPECT_TRUE(white);

    field->setFocus();
    QCoreApplication::processEvents();
    image = shot();
    EXPECT_TRUE(colourNear(image.pixelColor(x, y0), kInactiveTop));
    EXPECT_TRUE(colourNear(image.pixelColor(x, y1), kInactiveBottom));
    // The unselected row below is untouched.
    EXPECT_TRUE(colourNear(image.pixelColor(x, y1 + 3), base()));
}

TEST_F(RowDrawingTest, SummaryStyleGreyRowWithGradientOverTheHeadingAndContentThatFits)
{
    const qint64 first = add(inbox, kMessageSeen, 0);
    const qint64 second = add(inbox, kMessageSeen, 0);
    open(true);
    ASSERT_EQ(view->layoutStyle(), SummaryStyle);
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QStringLiteral("Line %1 of a long content that wraps over the width of the list.").arg(i);
    model->setSummary(first, lines.join(QLatin1Char(' ')));
    view->selectRow(model->rowForUid(first));
    const QImage image = shot();
    image.save(tbv::test::artifactPath(u"/message-list-summary-selection.png"));
    const SummaryLayoutInfo &info = view->summaryInfo();
    const int heading = int(shell::rowHeightForFont(SummaryLayoutInfo::defaultHeadingFontName(),
                                                    info.current(SummaryLayoutInfo::HeadingFontSize))
                            + 2);
    const int x = blankX(), y = top(first);
    ASSERT_GT(height(first), heading + 10);
    EXPECT_TRUE(colourNear(image.pixelColor(x, y), kActiveTop));
    EXPECT_TRUE(colourNear(image.pixelColor(x, y + heading - 1), kActiveBottom));
    EXPECT_TRUE(colourNear(image.pixelColor(x, y + heading + 1), QColor(229, 229, 229)));
    EXPECT_TRUE(colourNear(image.pixelColor(x, y + height(first) - 2), QColor(229, 229, 229)));

    // The content starts at the subject column and stops at the last line that fits the row: the
    // next row (without content) shows nothing in its content area.
    const int subjectX = view->columnViewportPosition(MessageListModel::columnOf(QStringLiteral("subject")));
    auto darkPixels = [&](int left, int right, int from, int to) {
        int n = 0;
        for (int px = std::max(0, left); px < std::min(image.width(), right); ++px)
            for (int py = from; py < to; ++py)
                n += image.pixelColor(px, py).lightness() < 160;
        return n;
    };
    const int contentTop = y + int(info.currentHeadingSizePlusSubHeadingSize());
    EXPECT_GT(darkPixels(subjectX, image.width(), contentTop, y + height(first)), 50);
    EXPECT_EQ(darkPixels(0, subjectX - 1, contentTop, y + height(first)), 0);
    const int nextContent = top(second) + int(info.currentHeadingSizePlusSubHeadingSize());
    EXPECT_EQ(darkPixels(0, image.width(), nextContent, top(second) + height(second)), 0);
}

// A long sender on its line below the subject ends before the date's column, in a wide list and in
// one as narrow as the list beside the message.
TEST_F(RowDrawingTest, SummaryStyleSenderStopsBeforeTheDate)
{
    const qint64 uid = addMessage(inbox, QStringLiteral("a.very.long.sender.address.that.goes.on.and.on@subdomain.of.a.long.example.org"),
                                  QStringLiteral("Hi"), 1700000000, kMessageSeen);
    open(true);
    ASSERT_EQ(view->layoutStyle(), SummaryStyle);
    const SummaryLayoutInfo &info = view->summaryInfo();
    for (int width : {900, 450}) {
        SCOPED_TRACE(width);
        window->resize(width, 500);
        ASSERT_TRUE(tbv::test::pumpUntil([&] { return view->viewport()->width() < width; }));
        const QImage image = shot();
        image.save(tbv::test::artifactPath(u"/message-list-summary-sender-%1.png").arg(width));
        const int dateX = view->columnViewportPosition(MessageListModel::columnOf(QStringLiteral("dateReceived")));
        const int subjectX = view->columnViewportPosition(MessageListModel::columnOf(QStringLiteral("subject")));
        ASSERT_GT(dateX, subjectX);
        const int from = top(uid) + int(info.currentHeadingSize()), to = top(uid) + int(info.currentHeadingSizePlusSubHeadingSize());
        auto darkPixels = [&](int left, int right) {
            int n = 0;
            for (int px = std::max(0, left); px < std::min(image.width(), right); ++px)
                for (int py = from; py < to; ++py)
                    n += image.pixelColor(px, py).lightness() < 160;
            return n;
        };
        EXPECT_GT(darkPixels(subjectX, dateX), 50) << "the sender is shown";
        EXPECT_EQ(darkPixels(dateX, image.width()), 0) << "nothing of it under the date";
    }
}

TEST(SentenceSummary, ImportantSentencesInTextOrder)
{
    const QString meeting = QStringLiteral(
        "The budget meeting moved to Friday. Lunch was nice.\n\n"
        "Bring the budget figures to the meeting on Friday. See you.");
    const struct {
        QString text;
        int count;
        QString summary;
    } cases[] = {
        // The two sentences on the recurring subject, in text order, across the paragraph break.
        {meeting, 2, "The budget meeting moved to Friday.\n\nBring the budget figures to the meeting on Friday."},
        {meeting, 1, "The budget meeting moved to Friday."},
        {meeting, 0, ""},
        // More than there are: all of them, a space within a paragraph.
        {meeting, 9, "The budget meeting moved to Friday. Lunch was nice.\n\nBring the budget figures to the meeting on Friday. See you."},
        {"", 3, ""},
        {"Just one sentence here.", 3, "Just one sentence here."},
        // No punctuation: each paragraph is one sentence; lines of a paragraph run together.
        {"no punctuation here\nstill the same thought\n\nsecond part", 1, "no punctuation here still the same thought"},
        {"no punctuation at all\r\n\r\nsecond paragraph", 5, "no punctuation at all\n\nsecond paragraph"},
        // Nothing recurs: the first sentences.
        {"Alpha beta. Gamma delta. Epsilon zeta.", 2, "Alpha beta. Gamma delta."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(summarizeText(c.text, c.count), c.summary) << c.text.toStdString() << " / " << c.count;
    const QList<SummarySentence> sentences = mostImportantSentences(meeting, 2);
    ASSERT_EQ(sentences.size(), 2);
    EXPECT_EQ(sentences.at(0).index, 0);
    EXPECT_EQ(sentences.at(0).paragraph, 0);
    EXPECT_EQ(sentences.at(1).index, 2);
    EXPECT_EQ(sentences.at(1).paragraph, 1);
}

TEST_F(RowDrawingTest, SummariesAreCachedPerMessageAndLineCount)
{
    const qint64 uid = add(inbox, kMessageSeen, 0);
    open(true);
    const QString text = QStringLiteral("Cats sleep. Dogs bark at cats. Birds sing. Cats and dogs rest.");
    model->setSummary(uid, text);
    EXPECT_EQ(model->summarizedSummary(uid, 1), summarizeText(text, 1));
    EXPECT_EQ(model->summarizedSummary(uid, 2), summarizeText(text, 2));
    EXPECT_NE(model->summarizedSummary(uid, 1), model->summarizedSummary(uid, 2));
    // New text for the message: made again.
    model->setSummary(uid, QStringLiteral("Other text."));
    EXPECT_EQ(model->summarizedSummary(uid, 1), QStringLiteral("Other text."));
    EXPECT_TRUE(model->summarizedSummary(uid + 1000, 1).isEmpty());
    TBVPrefs::setInteger(2, QStringLiteral("SummaryContentNumberOfLines"));
    EXPECT_EQ(view->summarizeContentString(text), summarizeText(text, 2));
    UserDefaults::standard().remove(QStringLiteral("SummaryContentNumberOfLines"));
}
