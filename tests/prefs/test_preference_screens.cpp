// Every pane of the preferences window drawn offscreen over a small filled model (two accounts, an
// outgoing server, signatures, templates, tags), saved in build/artifacts at the test's scale (run
// once more with QT_SCALE_FACTOR=2).
#include "support/ModelFakes.h"
#include "support/NamedControls.h"
#include "support/StoreFixture.h"

#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/StorePreferencePanes.h"
#include "models/ModelManager.h"
#include "models/TagsManager.h"
#include "shell/PreferencesWindow.h"
#include "views/prefs/BrainFolderConfig.h"
#include "views/prefs/PreferencePanes.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QToolBar>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::test;

namespace {

// Gives every pane something to draw. The stores are real but live in a temporary folder.
class PreferenceScreens : public ModelTest {
protected:
    QTemporaryDir data;
    // Kept by the fixture so that SetUp can add signatures to the very store the root was given.
    std::shared_ptr<compose::TBVSignatureManager> signatureStore;

    void customizeRoot(app::RootOptions &options) override
    {
        // Made from the root's own defaults, so the signatures and the other settings share one
        // place.
        signatureStore = std::make_shared<compose::TBVSignatureManager>(options.defaults);
        options.overrides.signatures = signatureStore;
    }
    void SetUp() override
    {
        // Comes before the base setup, so anything opened there already uses the temporary folder.
        useDataFolder(data.path());
        ModelTest::SetUp();
        auto c = MailAccountsController::sharedController();
        MailAccountPtr work = c->addNewAccount(imapAccount("Work", "jane", "imap.example.org", 51));
        // The POP account is put together field by field; the helper used above makes IMAP
        // accounts.
        MailAccount::Settings s;
        s.name = "Home";
        s.username = "jane.home";
        s.serverAddress = "pop.example.net";
        s.accountType = kAccountTypePOP;
        s.objectID = 52;
        c->addNewAccount(MailAccount::accountWithSettings(s, false));
        auto smtp = SMTPServersController::sharedController()->addNewSMTPServer("jane", std::nullopt, "smtp.example.org",
                                                                               587, kSecurityStartTLS, true);
        work->setSMTPServer(smtp);
        // The name is wrapped in QLatin1String so that == compares the text; between two plain
        // char pointers it would compare addresses. Projects comes before Projects/2024, the
        // parent first.
        for (const char *name : {"INBOX", "Projects", "Projects/2024", "Receipts", "Sent"})
            mailboxes->add(work->urlString() + name, 51,
                           QLatin1String(name) == "INBOX" ? kMailboxInbox | kMailboxSubscribed : kMailboxSubscribed);
        signatureStore->addNewSignatureWithString("Jane Doe\nExample Ltd.", "Work");
        signatureStore->addNewSignatureWithString("Jane", "Short");
        // This pointer ends with the function, so the templates are saved to disk below and do not
        // rely on staying in memory.
        auto templates = compose::TBVSnippetManager::snippetManager();
        // Empties the store first, so the picture shows just the two templates added here.
        templates->setSnippets({});
        templates->addNewSnippetWithString("Thanks, {{SENDERFIRSTNAME}}! I will answer by Friday.", "Thanks");
        templates->addNewSnippetWithString("I am away until Monday.", "Away");
        (void)templates->saveToDisk();
        TagsManager::defaultManager().addTagWithName("Urgent", TagColor{1, 0.4, 0.3, 1}, "Answer today");
        TagsManager::defaultManager().addTagWithName("Later", TagColor{0.4, 0.7, 1, 1}, "When there is time");
        // The panes over the signature and template stores are passed in and join the others in
        // one list.
        shell::PreferencesWindow::setPaneFactories(views::preferencePanes(compose::storePreferencePanes()));
    }
    void TearDown() override
    {
        // Undoes the static state first, then releases the two managers, and leaves the base
        // teardown for last.
        shell::PreferencesWindow::setPaneFactories({});
        TagsManager::releaseDefaultManager();
        ModelManager::releaseDefaultManager();
        ModelTest::TearDown();
    }
    // The scale is part of the name, as in prefs-General-scale2.png, so the run at double size
    // does not overwrite the first one's pictures.
    static QString artifact(const QString &name)
    {
        QDir().mkpath(tbv::test::artifactPath());
        const int scale = qRound(QGuiApplication::primaryScreen()->devicePixelRatio());
        return tbv::test::artifactPath(u"/prefs-%1-scale%2.png").arg(name).arg(scale);
    }
};

TEST_F(PreferenceScreens, EveryPane)
{
    shell::PreferencesWindow *w = shell::PreferencesWindow::showPreferences();
    ASSERT_TRUE(w);
    w->resize(800, 560);
    // Accounts and Tags are drawn too, since this model has data for them.
    for (QAction *item : w->toolbar()->actions()) {
        item->trigger();
        ASSERT_EQ(w->currentIdentifier(), item->objectName());
        // Lets pending layout and paint events run before the window is grabbed.
        QCoreApplication::processEvents();
        expectNamedControls(w);
        const QImage shot = w->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        // Only drawing and saving are checked; the picture is not compared with another.
        EXPECT_TRUE(shot.save(artifact(item->objectName()))) << item->objectName().toStdString();
    }
    // A local object with the window as its parent: it is destroyed at the end of the test and
    // takes itself off the parent's list of children.
    views::BrainFolderConfigController sheet(w);
    sheet.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.grab().toImage().save(artifact("AnalyserFolders")));
}

} // namespace
