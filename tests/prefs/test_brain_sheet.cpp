// The analyser's folder sheet over fake model services: rows, what a click changes with and without
// Shift, folders the analyser never reads, and one batch of writes for a spreading click.
#include "support/ModelFakes.h"

#include "models/ModelManager.h"
#include "platform/NotificationCenter.h"
#include "views/prefs/BrainFolderConfig.h"

#include <QCheckBox>

using namespace tbv;
using namespace tbv::test;
using namespace tbv::views;

namespace {

// Counts the batches the sheet writes.
class BatchCountingDirectory : public FakeMailboxDirectory {
public:
    // Compared as a difference around a click, so writes made before it do not count.
    int batches = 0;
    bool updateFlagsOfRows(const QList<std::pair<qint64, quint32>> &rows) override
    {
        ++batches;
        // The call names MailboxDirectory, so it passes over any override in FakeMailboxDirectory.
        // The result goes back unchanged, and the flags can still be checked after the count.
        return MailboxDirectory::updateFlagsOfRows(rows);
    }
};

// Work holds an inbox, a hidden folder and a parent with two sub-mailboxes. Home holds one folder,
// which shows whether a change leaks into another account.
class BrainSheetTest : public ModelTest {
protected:
    // Kept under its own type so that a test can read the count. The fixture's mailboxes pointer
    // refers to the same object.
    std::shared_ptr<BatchCountingDirectory> batchDirectory = std::make_shared<BatchCountingDirectory>();
    MailAccountPtr work, home;
    std::unique_ptr<BrainFolderConfigController> sheet;
    int posted = 0;
    // Declared after posted and so destroyed before it: the callback writes to that counter
    // through this.
    ScopedObserver observer{QStringLiteral("TBVBrainConfigViewDidChangeBrainlessFolders"), nullptr,
                            [this](const Notification &) { ++posted; }};

    void SetUp() override
    {
        // Set before the base setup runs, so that the base finds the counting directory already in
        // place.
        mailboxes = batchDirectory;
        ModelTest::SetUp();
        auto c = MailAccountsController::sharedController();
        work = c->addNewAccount(imapAccount("Work", "me", "imap.example.org", 41));
        home = c->addNewAccount(imapAccount("Home", "me", "home.example.org", 42));
        const QString w = work->urlString();
        mailboxes->add(w + "INBOX", 41, kMailboxInbox | kMailboxSubscribed);
        mailboxes->add(w + "Projects", 41);
        mailboxes->add(w + "Projects/2020", 41);
        mailboxes->add(w + "Projects/2021", 41);
        mailboxes->add(w + "Hidden", 41, kMailboxHidden | kMailboxSubscribed);
        mailboxes->add(home->urlString() + "Family", 42);
        // Built last, when the accounts and folders its rows stand for exist.
        sheet = std::make_unique<BrainFolderConfigController>(nullptr);
    }
    void TearDown() override
    {
        // The sheet goes before the manager, because its boxes belong to nodes that the manager
        // hands out.
        sheet.reset();
        ModelManager::releaseDefaultManager();
        ModelTest::TearDown();
    }
    // Goes from path to node to box, and gives null when the path names no node.
    QCheckBox *box(const QString &path)
    {
        NodePtr node = ModelManager::defaultManager().tbvObjectForTBVPath(path);
        return node ? sheet->boxFor(node.get()) : nullptr;
    }
    // Sorted, so the comparisons do not depend on the order in which the paths are stored.
    QStringList brainless() const { return defaults->array("BrainlessFolders").isEmpty() ? QStringList() : [&] {
        QStringList out;
        for (const QVariant &v : defaults->array("BrainlessFolders"))
            out << v.toString();
        out.sort();
        return out;
    }(); }
    // The modifiers are passed in, so no keyboard state has to be faked. A failed assertion here
    // leaves only this helper, and the test goes on.
    void click(QCheckBox *b, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(b);
        // setChecked does not emit clicked, so the handler is called by hand once the box holds
        // its new state.
        b->setChecked(!b->isChecked());
        sheet->setValueForSender(b, modifiers);
    }
};

TEST_F(BrainSheetTest, RowsLocalFoldersFirstWithOneSeparator)
{
    QStringList rows;
    // A row without a box is a separator. Others are indented by two spaces a level, so 2020 at
    // level 3 starts with six.
    for (const BrainFolderConfigController::Row &r : sheet->rows())
        rows << (r.box ? QStringLiteral("%1%2").arg(QString(r.level * 2, u' '), r.box->text()) : QStringLiteral("----"));
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.count("----"), 1);
    EXPECT_EQ(rows.last() != "----", true) << "no separator after the last group";
    EXPECT_TRUE(rows.contains("ACCOUNTS"));
    EXPECT_TRUE(rows.contains("      2020")) << "below the account and its parent";
    EXPECT_LT(rows.indexOf("----"), rows.indexOf("ACCOUNTS"));

    EXPECT_FALSE(box("/Accounts/Work/INBOX")->isEnabled()) << "special mailboxes are never analysed";
    EXPECT_FALSE(box("/Accounts/Work/INBOX")->isChecked());
    EXPECT_FALSE(box("/Accounts/Work/Hidden")->isEnabled());
    EXPECT_TRUE(box("/Accounts/Work/Projects")->isChecked());
}

TEST_F(BrainSheetTest, AClickChangesOneFolderUnlessShiftIsHeld)
{
    click(box("/Accounts/Work/Projects"));
    EXPECT_EQ(brainless(), QStringList{"/Accounts/Work/Projects"});
    EXPECT_TRUE(box("/Accounts/Work/Projects/2020")->isChecked());
    EXPECT_TRUE(sheet->progressNames().isEmpty());
    EXPECT_EQ(posted, 1);

    // The parent is unticked and its children ticked at this point. The spreading click gives them
    // all the parent's new state, which empties the list.
    click(box("/Accounts/Work/Projects"), Qt::ShiftModifier);
    EXPECT_TRUE(brainless().isEmpty()) << "ticked again with its sub-mailboxes";
    click(box("/Accounts/Work/Projects"), Qt::ShiftModifier);
    EXPECT_EQ(brainless(), QStringList({"/Accounts/Work/Projects", "/Accounts/Work/Projects/2020",
                                        "/Accounts/Work/Projects/2021"}));
    // Only the sub-mailboxes are named, by the last part of their path; the clicked folder is not
    // among them.
    EXPECT_EQ(sheet->progressNames(), QStringList({"2020", "2021"}));
    EXPECT_FALSE(box("/Accounts/Work/Projects/2021")->isChecked());
    EXPECT_EQ(posted, 3) << "one notice a click, spreading or not";
}

TEST_F(BrainSheetTest, AnAccountSpreadsInOneBatchAndLeavesNeverAnalysedFoldersAlone)
{
    const int before = batchDirectory->batches;
    // No Shift is held: an account's box spreads to its folders by itself.
    click(box("/Accounts/Work"));
    EXPECT_EQ(batchDirectory->batches, before + 1) << "the rows in one write";
    EXPECT_EQ(brainless(), QStringList({"/Accounts/Work", "/Accounts/Work/Projects", "/Accounts/Work/Projects/2020",
                                        "/Accounts/Work/Projects/2021"}));
    EXPECT_EQ(sheet->progressNames(), QStringList({"Projects", "2020", "2021"}));
    // Three of the six rows have Projects in their URL and must carry the flag. INBOX, Hidden and
    // Family must not.
    for (const MailboxRow &row : mailboxes->rows) {
        const bool excluded = row.flags & kMailboxBrainless;
        EXPECT_EQ(excluded, row.url.contains("Projects")) << row.url.toStdString();
    }
    EXPECT_TRUE(box("/Accounts/Home/Family")->isChecked()) << "another account is not touched";
    EXPECT_FALSE(box("/Accounts/Work/Hidden")->isEnabled());
    EXPECT_FALSE(box("/Accounts/Work/Hidden")->isChecked());
}

} // namespace
