// The wizard's import page over the importers' controller with two stand-in programs: the outline's
// rows, ticks that keep their user's and program's flags, the program icon scaled once, the import
// on its worker with its status lines arriving in order, its results, and a cancel that ends it.
#include "support/EventLoop.h"
#include "support/ModelFakes.h"

#include "importers/framework/MailImporter.h"
#include "shell/Alerts.h"
#include "views/wizard/AccountWizard.h"
#include "views/wizard/AccountWizardImportPage.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <atomic>
#include <thread>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::importers;
using namespace tbv::views;

namespace {

struct Script {
    int result = kImportDone;
    int statusLines = 0;
    bool waitForCancel = false;
    QStringList withoutMail; // programs that find nothing on this computer
    QString icon;
    std::atomic<int> imports{0};
};
Script &script()
{
    // One object serves the whole process, so values outlive a test. SetUp() therefore puts every
    // field back, and a new field needs its line there too.
    static Script s;
    return s;
}

// Plays one program, told apart by its name. It reports a fixed set of users and accounts, and its
// import does nothing but follow script(): count itself, send status lines, wait for a cancel if
// asked, and hand back the chosen result.
class StandInImporter : public MailImporter {
public:
    StandInImporter(const ImportEnvironment &e, const QString &name) : MailImporter(e)
    {
        m_clientName = name;
        // Stays true even for a program named in withoutMail. That such a program is empty shows
        // first in getAllUserAccounts(), which is the case the dimmed row needs.
        m_hasAccountsToImport = true;
    }
    // The order of users and accounts matters, because the tests address them by index: user 0 is
    // alice with Alice Work (0) and Alice Home (1), user 1 is bob with one account that counts as
    // installed before.
    std::optional<ImportClientInfo> getAllUserAccounts() override
    {
        ImportClientInfo client;
        client.clientName = m_clientName;
        client.clientIcon = script().icon;
        // Name and icon without users, not nullopt: the program is there but has no mail, so the
        // outline still gets a row for it.
        if (script().withoutMail.contains(m_clientName))
            return client;
        ImportUserInfo a{"alice", {}, false};
        a.userAccounts << account("Alice Work", "alice", false) << account("Alice Home", "alice2", false);
        ImportUserInfo b{"bob", {}, false};
        b.userAccounts << account("Bob", "bob", true);
        client.clientUsers << a << b;
        return client;
    }
    int importClient(ImportClientInfo &client, ImportReport *report) override
    {
        // A program that is not its own or not flagged leaves the counter and the status alone, so
        // script().imports counts real imports and not mere calls.
        if (client.clientName != m_clientName || !client.importFlag)
            return kImportNothing;
        ++script().imports;
        for (int i = 1; i <= script().statusLines; ++i)
            report->setStatus(QStringLiteral("message %1").arg(i));
        // Polls every 5 ms, so a cancel is noticed well within the wait the cancel test allows.
        // The scripted result is returned afterwards as it stands. In that test it is still
        // kImportDone, so the cancelled outcome has to come from the cancel itself.
        while (script().waitForCancel && !report->isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return script().result;
    }

private:
    ImportAccountInfo account(const QString &name, const QString &user, bool installed)
    {
        ImportAccountInfo info;
        info.accountName = name;
        // The host takes the first word of the program's name in lower case: "First Mail" gives
        // imap.first.example, "Second Mail" gives imap.second.example. That lets a test see which
        // program an account came from.
        info.mailAccount = newAccount(name, user, QStringLiteral("imap.%1.example").arg(m_clientName.section(' ', 0, 0).toLower()),
                                      QStringLiteral("Full %1").arg(user), user + QStringLiteral("@example.org"),
                                      kAccountTypeIMAP, std::nullopt);
        info.accountInstalled = installed;
        return info;
    }
};

class ImportPageTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        // The base sets up first. The icon file, the script, the importers and the services then
        // have to be in place before the wizard is built, since it may ask for them from its
        // constructor on.
        ModelTest::SetUp();
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(Qt::darkBlue);
        script().icon = dir.filePath("icon.png");
        icon.save(script().icon);
        script().result = kImportDone;
        script().statusLines = 0;
        script().waitForCancel = false;
        script().imports = 0;
        script().withoutMail.clear();
        // The lambda keeps the bare pointer after the loop has ended. That holds because it points
        // to a string literal, which lives as long as the program.
        for (const char *name : {"First Mail", "Second Mail"})
            registerImporter(name[0] == 'F' ? 10 : 11, QString::fromLatin1(name), [name](const ImportEnvironment &e) {
                return std::make_unique<StandInImporter>(e, QString::fromLatin1(name));
            });
        AccountWizard::Services services;
        services.importEnvironment = [this] { return ImportEnvironment{dir.path(), nullptr, nullptr}; };
        AccountWizard::setServices(services);
        wizard = new AccountWizard({}, AccountWizard::StartupWizard);
        view.reset(wizard->wizardView());
        view->resize(760, 560);
        page = wizard->m_importPage;
    }
    void TearDown() override
    {
        // The widgets go first, while the services and the models they use still exist. The
        // services are emptied next because their lambda captures this fixture, which is about to
        // be destroyed.
        view.reset();
        AccountWizard::setServices({});
        ModelTest::TearDown();
    }
    // Starts from the welcome page and goes through the wizard's own button handling, as a click
    // would. The helper returns void because the ASSERT macros need that.
    void openPage()
    {
        ASSERT_EQ(wizard->currentPage(), QStringLiteral("welcomeImport"));
        wizard->buttonClicked(wizard->m_welcomeImportTabImportButton);
        ASSERT_EQ(wizard->currentPage(), QStringLiteral("import"));
    }
    // The import runs beside the event loop, so the loop is pumped until the page reports the end.
    // When this returns without a failure, page, status text and buttons show the final state.
    void runImport()
    {
        wizard->buttonClicked(page->importButton());
        ASSERT_TRUE(test::pumpUntil([&] { return !page->importRunning(); }, std::chrono::seconds(10)));
    }

    // Only view is owned here. wizard and page are borrowed and belong to the current view, so a
    // test that starts over replaces all three together.
    AccountWizard *wizard = nullptr;
    std::unique_ptr<QWidget> view;
    AccountWizardImportPage *page = nullptr;
};

} // namespace

TEST_F(ImportPageTest, OutlineRowsAndTicks)
{
    openPage();
    QTreeWidget *outline = page->outline();
    // Programs sit at the even indexes 0 and 2, with a childless spacer after each. Below a
    // program come its users, and below a user the accounts with the tick boxes.
    ASSERT_EQ(outline->topLevelItemCount(), 4) << "program, spacer, program, spacer";
    EXPECT_EQ(outline->topLevelItem(0)->text(0).trimmed(), QStringLiteral("First Mail"));
    EXPECT_EQ(outline->topLevelItem(1)->childCount(), 0);
    QTreeWidgetItem *alice = outline->topLevelItem(0)->child(0);
    QTreeWidgetItem *bob = outline->topLevelItem(0)->child(1);
    EXPECT_EQ(alice->text(0), QStringLiteral("alice"));
    // Installed before: ticked and not to be changed.
    EXPECT_EQ(bob->child(0)->checkState(0), Qt::Checked);
    EXPECT_FALSE(bob->child(0)->flags() & Qt::ItemIsEnabled);

    // Reads the page's data anew at each call, in the order program, alice, Alice Work, Alice
    // Home. One tick can thus be checked on three levels at once.
    auto flags = [&] {
        const ImportClientInfo &c = page->clients().at(0);
        return std::tuple(c.importFlag, c.clientUsers.at(0).importFlag, c.clientUsers.at(0).userAccounts.at(0).importFlag,
                          c.clientUsers.at(0).userAccounts.at(1).importFlag);
    };
    alice->child(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(flags(), std::tuple(true, true, true, false));
    // The second account is ticked before the first is cleared, so one tick remains at each moment
    // and the flags of alice and the program have to stay true. They fall when that last tick
    // goes.
    alice->child(1)->setCheckState(0, Qt::Checked);
    alice->child(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(flags(), std::tuple(true, true, false, true));
    alice->child(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(flags(), std::tuple(false, false, false, false)) << "the last tick of the program clears its flags";
    // Goes past the outline, where the disabled row would stop a user, and asks the page directly
    // for bob's installed account.
    page->setImportFlag(0, 1, 0, true);
    EXPECT_FALSE(page->clients().at(0).clientUsers.at(1).userAccounts.at(0).importFlag) << "installed: never flagged";

    // The selected account's settings.
    outline->setCurrentItem(alice->child(0));
    EXPECT_EQ(view->findChild<QLabel *>("m_incomingServerAddressField")->text(), QStringLiteral("imap.first.example"));
    EXPECT_EQ(view->findChild<QLabel *>("m_emailAddressField")->text(), QStringLiteral("alice@example.org"));
}

TEST_F(ImportPageTest, ProgramsWithoutMailAreDimmedAndNoneFoundIsSaid)
{
    script().withoutMail = {"Second Mail"};
    openPage();
    QTreeWidget *outline = page->outline();
    // Index 2, the second program's row, is read below, so at least three rows must exist.
    ASSERT_GE(outline->topLevelItemCount(), 3);
    EXPECT_TRUE(outline->topLevelItem(0)->flags() & Qt::ItemIsEnabled);
    QTreeWidgetItem *second = outline->topLevelItem(2);
    EXPECT_TRUE(second->text(0).contains("Second Mail"));
    EXPECT_TRUE(second->text(0).contains("no mail found"));
    EXPECT_FALSE(second->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(second->childCount(), 0);

    // Nothing anywhere: the outline says so.
    view.reset();
    script().withoutMail = {"First Mail", "Second Mail"};
    wizard = new AccountWizard({}, AccountWizard::StartupWizard);
    view.reset(wizard->wizardView());
    page = wizard->m_importPage;
    openPage();
    // Searches the top-level rows instead of a fixed index, so the place of the message is left
    // open.
    bool said = false;
    for (int i = 0; i < page->outline()->topLevelItemCount(); ++i)
        said = said || page->outline()->topLevelItem(i)->text(0).contains("No mail of another program was found");
    EXPECT_TRUE(said);
}

TEST_F(ImportPageTest, ProgramIconIsScaledToTheRowOnce)
{
    openPage();
    EXPECT_EQ(page->clientIcon(0).height(), AccountWizardImportPage::kClientRowHeight);
    // Leaves the page and opens it a second time. Scaling on each showing would push the counter
    // past the two programs.
    wizard->buttonClicked(page->backButton());
    wizard->buttonClicked(wizard->m_welcomeImportTabImportButton);
    page->clientIcon(0);
    EXPECT_EQ(page->iconScalings(), 2) << "one per program, however often shown";
}

TEST_F(ImportPageTest, ResultsOfAnImport)
{
    openPage();
    const std::pair<int, const char *> cases[] = {
        {kImportNothing, "No accounts have been selected!"},
        {kImportAlreadyInstalled, "The selected accounts have already been imported!"},
        {kImportCancelled, "Import cancelled!"},
    };
    // Flags Alice Work of First Mail once. The flag has to last through the three runs that import
    // nothing, since the final run relies on it without setting it again.
    page->setImportFlag(0, 0, 0, true);
    for (const auto &[result, text] : cases) {
        script().result = result;
        runImport();
        EXPECT_EQ(wizard->currentPage(), QStringLiteral("import"));
        EXPECT_EQ(page->statusText()->text(), QString::fromUtf8(text));
        EXPECT_TRUE(page->importButton()->isEnabled());
        EXPECT_TRUE(page->outline()->isEnabled());
    }
    // Imported: the ticked account is installed and the page moves on; its status came in order.
    script().result = kImportDone;
    // With a thousand lines from the worker, the text left at the end is "message 1000" only if
    // the last line sent is also the last one shown and none arrives after it.
    script().statusLines = 1000;
    runImport();
    EXPECT_EQ(wizard->currentPage(), QStringLiteral("finishImport"));
    EXPECT_EQ(page->statusText()->text(), QStringLiteral("message 1000"));
    const QList<MailAccountPtr> accounts = mailAccounts();
    // One account and not two: Alice Home was not ticked, and Second Mail was not flagged at all.
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts.first()->name(), QStringLiteral("Alice Work"));
}

// Quitting while an import runs: it is told to stop and ends as cancelled within the wait.
TEST_F(ImportPageTest, CancelEndsARunningImport)
{
    openPage();
    page->setImportFlag(0, 0, 0, true);
    script().waitForCancel = true;
    wizard->buttonClicked(page->importButton());
    // The counter rises inside importClient() just before its waiting loop, so the cancel below
    // meets an import that is really under way and not one about to start.
    ASSERT_TRUE(test::pumpUntil([] { return script().imports == 1; }));
    EXPECT_FALSE(page->importButton()->isEnabled());
    QElapsedTimer timer;
    timer.start();
    // The argument is the longest wait in milliseconds. Coming back earlier shows that the import
    // ended because it was told to, not because the time ran out.
    page->cancelImport(2000);
    EXPECT_LT(timer.elapsed(), 2000);
    // The worker's end may still have to pass through the event loop before the page shows it, so
    // the status text is read after this wait.
    ASSERT_TRUE(test::pumpUntil([&] { return !page->importRunning(); }));
    EXPECT_EQ(page->statusText()->text(), QStringLiteral("Import cancelled!"));
    EXPECT_TRUE(mailAccounts().isEmpty());
}

// Checks no picture content; it leaves an image of the filled page among the test artifacts for a
// person to look at.
TEST_F(ImportPageTest, Screenshot)
{
    openPage();
    page->setImportFlag(0, 0, 0, true);
    page->open();
    page->outline()->setCurrentItem(page->outline()->topLevelItem(0)->child(0)->child(0));
    view->show();
    QCoreApplication::processEvents();
    // Runs at a higher scale get their own file name, so they do not overwrite the image of the
    // normal scale.
    const QString scale = view->devicePixelRatioF() > 1.5 ? QStringLiteral("-scale2") : QString();
    QDir().mkpath(tbv::test::artifactPath());
    view->grab().save(tbv::test::artifactPath(u"/wizard-import-filled%1.png").arg(scale));
}
