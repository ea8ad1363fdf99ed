// The Accounts pane over fake model services (defaults, keychain, mailboxes): the port rule, what
// the controls store, passwords, the special-folder pop-ups, discovery and its stale answers, and
// removal after the confirmation.
#include "support/AccountPictures.h"
#include "support/ModelFakes.h"

#include "core/AccountWizardOpener.h"
#include "models/ModelManager.h"
#include "core/ModelNotifications.h"
#include "shell/Alerts.h"
#include "views/prefs/AccountPreferences.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeWidget>

using namespace tbv;
using namespace tbv::test;
using namespace tbv::views;

namespace {

// Gives each test one IMAP, one POP and one outgoing server record with a pane over them. Alerts
// are recorded and answered at once with the value of answer, while discovery runs are only
// collected: nothing comes back until the test calls answerDiscovery.
class AccountPaneTest : public ModelTest {
protected:
    MailAccountPtr imap, pop;
    SMTPServerPtr smtp;
    std::unique_ptr<TBVAccountPreferences> pane;
    QList<shell::AlertRequest> alerts;
    // Read at the moment an alert is raised, so a test must set it before the click that causes
    // one.
    int answer = shell::AlertDefaultReturn;
    // Entry i belongs to entry i of commands. Holding the callbacks lets a test deliver answers
    // late, twice or out of order.
    QList<std::function<void(TaskCommand *)>> discoveries;
    // These references keep a command alive after the pane has let go of it, so a stale answer can
    // still be delivered.
    QList<tbv::Ref<TaskCommand>> commands;

    void SetUp() override
    {
        ModelTest::SetUp();
        // The handler captures this fixture, which is why TearDown has to take it out again.
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &r) {
            alerts << r;
            return answer;
        });
        shell::Alerts::setBeepHandlerForTesting([] {});
        auto accounts = MailAccountsController::sharedController();
        imap = accounts->addNewAccount(imapAccount("Work", "me", "imap.example.org", 31));
        MailAccount::Settings s;
        s.name = "Home";
        s.username = "pop-user";
        s.serverAddress = "pop.example.org";
        s.accountType = kAccountTypePOP;
        // The removal test looks the account up by this ID.
        s.objectID = 32;
        pop = accounts->addNewAccount(MailAccount::accountWithSettings(s, false));
        smtp = SMTPServersController::sharedController()->addNewSMTPServer("me", std::nullopt, "smtp.example.org", 25,
                                                                          kSecurityNone, true);
        // Archive, Templates and Secret each get one child, so the pop-up test can tell a mailbox
        // listed with its children (2020) from those listed without them (Inner, Below).
        const QString w = imap->urlString();
        mailboxes->add(w + "INBOX", 31, kMailboxInbox | kMailboxSubscribed);
        mailboxes->add(w + "Archive", 31);
        mailboxes->add(w + "Archive/2020", 31);
        mailboxes->add(w + "Templates", 31, kMailboxTemplates | kMailboxSubscribed);
        mailboxes->add(w + "Templates/Inner", 31);
        mailboxes->add(w + "Secret", 31, kMailboxHidden | kMailboxSubscribed);
        mailboxes->add(w + "Secret/Below", 31);
        pane = std::make_unique<TBVAccountPreferences>();
        // No connection is made. The pane gets the same command that is kept here, so a test can
        // see whether the pane aborted it.
        pane->setDiscoverer([this](const std::shared_ptr<ModelRecord> &, std::function<void(TaskCommand *)> done) {
            tbv::Ref<TaskCommand> c = TaskCommand::createWithCommand("testconnection", {});
            commands << c;
            discoveries << std::move(done);
            return c;
        });
        pane->didBecomeCurrent();
    }
    void TearDown() override
    {
        // The pane goes first, while the handlers and the model it works on are still there.
        pane.reset();
        shell::Alerts::setHandlerForTesting({});
        shell::Alerts::setBeepHandlerForTesting({});
        ModelManager::releaseDefaultManager();
        ModelTest::TearDown();
    }
    // Acts like a user typing and leaving the field. QLineEdit::setText clears the modified flag
    // and does not emit editingFinished, so both are done by hand.
    void edit(QLineEdit *field, const QString &text)
    {
        field->setText(text);
        field->setModified(true);
        emit field->editingFinished();
    }
    // Delivers the answer to run i, counted from 0 in the order the runs were started. The
    // response must be set before the callback, which is handed only the command. Queued events
    // are then processed so that their effects are in place when the test checks.
    void answerDiscovery(int i, const QVariantMap &response)
    {
        commands.at(i)->setResponse(response);
        discoveries.at(i)(commands.at(i).get());
        QCoreApplication::processEvents();
    }
};

// The port follows the kind of security while it is a default port (or 0); a custom port stays.
TEST_F(AccountPaneTest, ThePortRule)
{
    // The column port is what must be both stored and shown afterwards, and shownDefault is the
    // default port for the chosen security. IMAP on 143 moved to SSL becomes 993. On 1143, which
    // is no default, it stays 1143 while 993 is still shown as the default.
    struct Case {
        const char *record;
        int storedType, storedPort, chosen, port, shownDefault;
    } cases[] = {
        {"imap", kSecurityNone, 143, kSecuritySSL, 993, 993},
        {"imap", kSecurityNone, 1143, kSecuritySSL, 1143, 993},
        {"imap", kSecuritySSL, 993, kSecurityStartTLS, 143, 143},
        {"imap", kSecurityStartTLS, 0, kSecurityStartTLS, 143, 143},
        {"pop", kSecurityStartTLS, 110, kSecuritySSL, 995, 995},
        {"smtp", kSecurityStartTLS, 25, kSecuritySSL, 465, 465},
        {"smtp", kSecuritySSL, 2525, kSecurityStartTLS, 2525, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2:%3 -> %4").arg(c.record).arg(c.storedType).arg(c.storedPort).arg(c.chosen).toStdString());
        const std::shared_ptr<ModelRecord> record = QLatin1String(c.record) == "imap" ? std::shared_ptr<ModelRecord>(imap)
                                                    : QLatin1String(c.record) == "pop" ? std::shared_ptr<ModelRecord>(pop)
                                                                                       : std::shared_ptr<ModelRecord>(smtp);
        // asAccount gives null for an outgoing server, which is then reached through asServer.
        if (auto a = asAccount(record)) {
            a->setSecureConnectionType(c.storedType);
            a->setServerPort(c.storedPort);
        } else {
            asServer(record)->setSecureConnectionType(c.storedType);
            asServer(record)->setServerPort(c.storedPort);
        }
        // The record is selected only after its settings are written, so the view shown is filled
        // from them.
        ASSERT_TRUE(pane->selectRecord(record));
        const AccountSettingsView *v = pane->shownView();
        ASSERT_TRUE(v);
        // click() emits clicked as a user's press does, which setChecked would not.
        v->secureConnectionType->button(c.chosen)->click();
        const int stored = asAccount(record) ? asAccount(record)->serverPort() : asServer(record)->serverPort();
        EXPECT_EQ(stored, c.port);
        EXPECT_EQ(v->port->text(), QString::number(c.port));
        EXPECT_EQ(v->defaultPort->text(), QString::number(c.shownDefault));
    }
    // No row chooses the unencrypted setting, the one that would ask for confirmation.
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(AccountPaneTest, AStoredPortOfZeroIsRewrittenWhenShown)
{
    pop->setSecureConnectionType(kSecuritySSL);
    pop->setServerPort(0);
    // No control is touched: showing the record is enough to replace 0 by 995, the default port
    // for POP over SSL.
    ASSERT_TRUE(pane->selectRecord(pop));
    EXPECT_EQ(pop->serverPort(), 995);
    EXPECT_EQ(defaults->array("MailAccounts").size(), 3) << "saved with the list";
}

TEST_F(AccountPaneTest, APortAboveTheRangeIsNotStored)
{
    ASSERT_TRUE(pane->selectRecord(imap));
    const AccountSettingsView *v = pane->shownView();
    const int before = imap->serverPort();
    // 65536 is the first number above the range, and 143abc must not be taken as 143 because it
    // starts with digits.
    for (const char *bad : {"70000", "65536", "-1", "143abc"}) {
        edit(v->port, QString::fromLatin1(bad));
        EXPECT_EQ(imap->serverPort(), before) << bad;
        EXPECT_EQ(v->port->text(), QString::number(before)) << "the field shows the stored port again";
    }
    // The highest valid port is still accepted, which fixes the limit between 65535 and 65536.
    edit(v->port, "65535");
    EXPECT_EQ(imap->serverPort(), 65535);
}

// A new description is the account's name in the pane's list and in the model's account rows at
// once, and the lists that show them are told.
TEST_F(AccountPaneTest, ARenameShowsInTheListsAtOnce)
{
    ASSERT_TRUE(pane->selectRecord(imap));
    int told = 0;
    ScopedObserver observer(QString::fromLatin1(kModelManagerDidModifyChildContainersForTBVAccount),
                            &ModelManager::defaultManager(), [&told](const Notification &) { ++told; });
    // Leaving the field is the only step: the pane is not refilled before the names are checked.
    edit(pane->shownView()->description, "Office");
    EXPECT_EQ(imap->name(), "Office");
    EXPECT_EQ(ModelManager::defaultManager().tbvAccountForAccount(imap)->displayName(), "Office");
    QStringList shown;
    QTreeWidget *outline = pane->accountsOutline();
    ASSERT_TRUE(outline);
    // The iterator walks nested items as well as top-level ones, so the old name is known to be
    // gone from the whole tree.
    for (QTreeWidgetItemIterator it(outline); *it; ++it)
        shown << (*it)->text(0);
    EXPECT_TRUE(shown.contains("Office")) << shown.join(' ').toStdString();
    EXPECT_FALSE(shown.contains("Work")) << shown.join(' ').toStdString();
    // Being told more than once is allowed, so only the lower bound is checked.
    EXPECT_GE(told, 1);
}

// Each mail account shows its picture: the one kept for its mail domain, else the default picture
// (an account without a domain has no site to ask). Outgoing servers show none.
TEST_F(AccountPaneTest, MailAccountsShowTheirPictures)
{
    ASSERT_TRUE(keepAccountPicture(modelDefaults(), QStringLiteral("pictures.test"), QColor(200, 30, 40)));
    imap->setEmailAddress(QStringLiteral("me@pictures.test"));
    // SetUp already filled the pane while the account had no address in this domain, so it is made
    // current again to pick up the picture.
    pane->didBecomeCurrent();
    QTreeWidget *outline = pane->accountsOutline();
    QHash<QString, QIcon> icons;
    // The records are the children of the top-level items, so two levels are walked.
    for (int i = 0; i < outline->topLevelItemCount(); ++i)
        for (int j = 0; j < outline->topLevelItem(i)->childCount(); ++j)
            icons.insert(outline->topLevelItem(i)->child(j)->text(0), outline->topLevelItem(i)->child(j)->icon(0));
    ASSERT_TRUE(icons.contains(QStringLiteral("Work")) && icons.contains(QStringLiteral("Home"))) << icons.keys().join(u',').toStdString();
    const int side = TBVAccountPreferences::kAccountIconSide;
    const QImage work = icons.value(QStringLiteral("Work")).pixmap(side, side).toImage();
    ASSERT_FALSE(work.isNull()) << "the kept picture is shown";
    // The centre is sampled because scaling or shaping of the picture can change pixels near its
    // edge.
    EXPECT_EQ(work.pixelColor(side / 2, side / 2), QColor(200, 30, 40));
    EXPECT_FALSE(icons.value(QStringLiteral("Home")).isNull()) << "the default picture";
    // The remaining rows, such as the outgoing server, must have no icon at all.
    for (auto it = icons.cbegin(); it != icons.cend(); ++it)
        if (it.key() != QLatin1String("Work") && it.key() != QLatin1String("Home"))
            EXPECT_TRUE(it.value().isNull()) << it.key().toStdString() << " is no mail account";
}

TEST_F(AccountPaneTest, PasswordsAreKeptAsTypedAndFollowANewLogin)
{
    ASSERT_TRUE(pane->selectRecord(imap));
    const AccountSettingsView *v = pane->shownView();
    // The outer spaces are part of the password, unlike in the server address edited below, where
    // they are removed.
    edit(v->password, " pw with spaces ");
    // Keychain items are found by server address and user name together, so changing either one
    // means moving the item.
    EXPECT_EQ(keychain->items.value({"imap.example.org", "me"}), " pw with spaces ");
    EXPECT_FALSE(defaults->persistentDomain().value("MailAccounts").toList().first().toMap().contains("password"))
        << "never in the defaults";

    edit(v->serverAddress, "  mail.example.org ");
    EXPECT_EQ(imap->serverAddress(), "mail.example.org") << "other texts are trimmed";
    // The item has moved twice: from imap.example.org/me to mail.example.org/me with the new
    // address, then to mail.example.org/me2. The checks below make sure that neither earlier key
    // is left behind.
    edit(v->userName, "me2");
    EXPECT_EQ(imap->password(), " pw with spaces ");
    EXPECT_EQ(keychain->items.value({"mail.example.org", "me2"}), " pw with spaces ");
    EXPECT_FALSE(keychain->items.contains({"imap.example.org", "me"})) << "the item moved";
    EXPECT_FALSE(keychain->items.contains({"mail.example.org", "me"}));

    // An item another record still uses stays where it is.
    keychain->items.insert({"smtp.example.org", "me"}, "shared");
    ASSERT_TRUE(pane->selectRecord(imap));
    // After these two edits the IMAP account uses the same server and user as the outgoing server,
    // and its password has replaced "shared" under that key. When the outgoing server then changes
    // its user to "other", the item must stay, because the IMAP account still needs it.
    edit(pane->shownView()->serverAddress, "smtp.example.org");
    edit(pane->shownView()->userName, "me");
    ASSERT_TRUE(pane->selectRecord(smtp));
    edit(pane->shownView()->userName, "other");
    EXPECT_EQ(keychain->items.value({"smtp.example.org", "me"}), " pw with spaces ");
}

// Special mailboxes that hold no mail of the user (sync, deferred, templates) and hidden ones are
// shown disabled, without their sub-mailboxes.
TEST_F(AccountPaneTest, SpecialFolderPopUpsDisableUnlistedMailboxes)
{
    ASSERT_TRUE(pane->selectRecord(imap));
    QComboBox *drafts = pane->shownView()->drafts;
    // Whether a row is enabled is known to the model's items and not to the combo box, so the test
    // needs the standard item model behind it.
    auto *model = qobject_cast<QStandardItemModel *>(drafts->model());
    ASSERT_TRUE(model);
    QStringList shown, disabled;
    for (int i = 0; i < drafts->count(); ++i) {
        // Titles are indented with spaces, which are removed for comparing.
        const QString title = drafts->itemText(i).trimmed();
        shown << title;
        // Rows without text are left out, so a disabled blank row is not taken for a mailbox.
        if (!model->item(i)->isEnabled() && !title.isEmpty())
            disabled << title;
    }
    EXPECT_EQ(shown.first(), "\"Drafts\" on Work (default)");
    EXPECT_EQ(drafts->currentIndex(), 0) << "none chosen: the default";
    EXPECT_TRUE(shown.contains("Templates"));
    EXPECT_TRUE(shown.contains("Secret"));
    EXPECT_FALSE(shown.contains("Inner"));
    EXPECT_FALSE(shown.contains("Below"));
    EXPECT_TRUE(shown.contains("2020"));
    EXPECT_TRUE(disabled.contains("Templates"));
    EXPECT_TRUE(disabled.contains("Secret"));
    EXPECT_FALSE(disabled.contains("INBOX"));

    // The two leading spaces are the indentation and are needed, since findText matches the whole
    // text. It gives -1 when nothing matches, which the next check catches.
    drafts->setCurrentIndex(drafts->findText("  INBOX"));
    ASSERT_GE(drafts->currentIndex(), 0);
    // setCurrentIndex does not emit activated, which stands for a choice made by the user, so the
    // signal is sent by hand.
    emit drafts->activated(drafts->currentIndex());
    // The account's session makes sure the mailbox exists, then the choice is stored.
    const std::shared_ptr<FakeSession> session = sessions->sessions.value(imap->urlString());
    ASSERT_TRUE(session && !session->completions.isEmpty());
    // The fake session waits to be completed. A default-constructed result counts as success, and
    // the choice is stored after it.
    session->completions.last()(SessionCommandResult{});
    EXPECT_EQ(imap->mailboxForSpecialFolder("Drafts"), imap->urlString() + "INBOX");
}

TEST_F(AccountPaneTest, DiscoveryTakesTheSafestAnswerAndIgnoresStaleOnes)
{
    ASSERT_TRUE(pane->selectRecord(imap));
    const AccountSettingsView *v = pane->shownView();
    // This starts run 0. While it lasts the button cancels and the port cannot be edited.
    v->discover->click();
    EXPECT_TRUE(pane->discovering());
    EXPECT_EQ(v->discover->text(), "Cancel");
    EXPECT_FALSE(v->port->isEnabled());

    // Another account selected: the run is cancelled and its answer changes nothing.
    ASSERT_TRUE(pane->selectRecord(pop));
    EXPECT_FALSE(pane->discovering());
    // The answer comes after the run was cancelled. If it were used, the account would change from
    // STARTTLS to SSL although another one is shown.
    answerDiscovery(0, {{"SSL", 993}, {"TLS", 143}});
    EXPECT_EQ(imap->secureConnectionType(), kSecurityStartTLS);
    EXPECT_TRUE(alerts.isEmpty());

    // A second run; an answer of the first run arriving now is not this run's.
    ASSERT_TRUE(pane->selectRecord(imap));
    v->discover->click();
    // The callback of run 0 is called while run 1 is active, so knowing that some run is in
    // progress is not enough: the pane has to tell the runs apart.
    answerDiscovery(0, {{"SSL", 993}});
    EXPECT_TRUE(pane->discovering());
    // All three kinds were reached, so the order of preference decides: SSL with port 993 is
    // stored, though STARTTLS was the setting before.
    answerDiscovery(1, {{"SSL", 993}, {"TLS", 143}, {"unsecure", 143}});
    EXPECT_FALSE(pane->discovering());
    EXPECT_EQ(imap->secureConnectionType(), kSecuritySSL) << "SSL before STARTTLS before none";
    EXPECT_EQ(imap->serverPort(), 993);
    EXPECT_EQ(v->discover->text(), "Discover");
    EXPECT_TRUE(v->port->isEnabled());

    // Pressed again while running: aborted, no alert, the title back.
    v->discover->click();
    // The second press finds the run in progress and aborts it instead of starting another.
    v->discover->click();
    EXPECT_TRUE(commands.at(2)->isAborting());
    // An empty answer to an aborted run must not be treated as a failed discovery, which would
    // raise an alert.
    answerDiscovery(2, {});
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(v->discover->text(), "Discover");

    // Nothing reached: the failure alert, settings kept.
    v->discover->click();
    // In an answer, false in place of a port means that this kind of connection was not reached.
    // With all three false there is nothing to store, so SSL from the earlier run remains.
    answerDiscovery(3, {{"SSL", false}, {"TLS", false}, {"unsecure", false}});
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().messageText, "Unable to discover server settings!");
    EXPECT_EQ(imap->secureConnectionType(), kSecuritySSL);
}

// No encryption is never taken silently: found only that way, or chosen by hand, it is asked for.
TEST_F(AccountPaneTest, NoEncryptionNeedsTheUsersConfirmation)
{
    ASSERT_TRUE(pane->selectRecord(imap));
    const AccountSettingsView *v = pane->shownView();
    // This answer declines the question.
    answer = shell::AlertAlternateReturn;
    v->discover->click();
    // Only the unencrypted connection has a port, so the pane must ask before using it, naming the
    // server in the question.
    answerDiscovery(0, {{"SSL", false}, {"TLS", false}, {"unsecure", 143}});
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().informativeText.contains("imap.example.org"));
    EXPECT_TRUE(alerts.first().informativeText.contains("unencrypted"));
    EXPECT_EQ(imap->secureConnectionType(), kSecurityStartTLS) << "declined: kept";

    v->secureConnectionType->button(kSecurityNone)->click();
    // One alert came from the discovery and one from this click.
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_EQ(imap->secureConnectionType(), kSecurityStartTLS);
    // The click had already checked the unencrypted button, so after the refusal the pane has to
    // set the selection back to match the stored value.
    EXPECT_TRUE(v->secureConnectionType->button(kSecurityStartTLS)->isChecked());

    answer = shell::AlertDefaultReturn;
    v->secureConnectionType->button(kSecurityNone)->click();
    EXPECT_EQ(imap->secureConnectionType(), kSecurityNone);
}

TEST_F(AccountPaneTest, RemovingAsksFirst)
{
    ASSERT_TRUE(pane->selectRecord(pop));
    // Declining comes first: the account must still be found by its ID after the alert.
    answer = shell::AlertAlternateReturn;
    pane->removeButton()->click();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().messageText, "Remove Mail Account");
    EXPECT_TRUE(alerts.first().informativeText.contains("\"Home\""));
    EXPECT_TRUE(MailAccountsController::sharedController()->accountWithID(32));

    answer = shell::AlertDefaultReturn;
    // The same button with the default answer removes the account both from the controller and
    // from the pane's list, while the other account stays.
    pane->removeButton()->click();
    EXPECT_FALSE(MailAccountsController::sharedController()->accountWithID(32));
    QStringList listed;
    for (int i = 0; i < pane->accountsOutline()->topLevelItemCount(); ++i)
        for (int j = 0; j < pane->accountsOutline()->topLevelItem(i)->childCount(); ++j)
            listed << pane->accountsOutline()->topLevelItem(i)->child(j)->text(0);
    EXPECT_FALSE(listed.contains("Home"));
    EXPECT_TRUE(listed.contains("Work"));

    ASSERT_TRUE(pane->selectRecord(smtp));
    // The answer is still the accepting one. This was the only outgoing server, so the list ends
    // up empty.
    pane->removeButton()->click();
    EXPECT_EQ(alerts.last().messageText, "Remove Outgoing Account");
    EXPECT_TRUE(SMTPServersController::sharedController()->servers().isEmpty());
}

TEST_F(AccountPaneTest, TheWizardButtonsNeedAWizard)
{
    // No wizard opener is set at this point, so both buttons are disabled.
    EXPECT_FALSE(pane->addButton()->isEnabled());
    EXPECT_FALSE(pane->importButton()->isEnabled());
    QList<AccountWizardStart> opened;
    setAccountWizardOpener([&](QWidget *, AccountWizardStart start) { opened << start; });
    // The pane must be filled again after the opener is set so that the buttons become enabled, as
    // clicking a disabled button does nothing.
    pane->fill();
    pane->addButton()->click();
    pane->importButton()->click();
    // The opener is shared and captures the local list by reference, so it is cleared before the
    // test ends.
    setAccountWizardOpener({});
    EXPECT_EQ(opened, (QList<AccountWizardStart>{AccountWizardStart::NewAccount, AccountWizardStart::Import}));
}

TEST_F(AccountPaneTest, POPOptionsEnableEachOther)
{
    ASSERT_TRUE(pane->selectRecord(pop));
    const AccountSettingsView *v = pane->shownView();
    ASSERT_EQ(v, &pane->popView());
    // This only sets a known starting state, so that the click after it switches the option off.
    v->leaveOnServer->setChecked(true);
    v->leaveOnServer->click();
    EXPECT_FALSE(pop->leaveMessagesOnServer());
    EXPECT_FALSE(v->deleteWhenMoved->isEnabled());
    EXPECT_FALSE(v->deleteOld->isEnabled());
    EXPECT_FALSE(v->maximumAge->isEnabled());
    // Turning the option on again comes first, because deleteOld was disabled and would ignore a
    // click. Only once deleteOld is on can the age be chosen.
    v->leaveOnServer->click();
    v->deleteOld->click();
    EXPECT_TRUE(v->maximumAge->isEnabled());
    // The row is found by its stored number of days and not by its text. Setting the index does
    // not count as a user's choice, so activated is emitted by hand.
    v->maximumAge->setCurrentIndex(v->maximumAge->findData(30));
    emit v->maximumAge->activated(v->maximumAge->currentIndex());
    EXPECT_EQ(pop->maximumMailAgeInDays(), 30);
}

} // namespace

// A stored account value the lists could not use (here a port of -5) is named under the accounts,
// with its reason; without one the note stays hidden.
TEST_F(AccountPaneTest, StoredSettingsThatWereIgnoredAreNamedUnderTheAccounts)
{
    pane->fill();
    // The pane is never shown on screen, so isVisible would be false in either case. isVisibleTo
    // tells whether the note would appear along with the pane.
    EXPECT_FALSE(pane->ignoredSettingsNote()->isVisibleTo(pane.get()));
    // The old pane is dropped before the stored accounts and the model under it are replaced.
    pane.reset();
    defaults->setObject("MailAccounts",
                        QVariantList{QVariantMap{{"objectClass", "MailAccount"},
                                                 {"objectDictionary", QVariantMap{{"name", "Odd"},
                                                                                  {"accountType", kAccountTypeIMAP},
                                                                                  {"serverAddress", "odd.example.org"},
                                                                                  {"objectID", 40},
                                                                                  {"serverPort", -5}}}}});
    // The list was written straight into the defaults, so the model has to start again from them
    // before a new pane can report what was ignored.
    restart();
    ModelManager::releaseDefaultManager();
    pane = std::make_unique<TBVAccountPreferences>();
    pane->didBecomeCurrent();
    pane->fill();
    QLabel *note = pane->ignoredSettingsNote();
    EXPECT_TRUE(note->isVisibleTo(pane.get()));
    // The note names the setting, the account and the value as it was stored, so the user can find
    // the wrong entry.
    EXPECT_EQ(note->text(), QStringLiteral("The setting \u201cserverPort\u201d of the account \u201cOdd\u201d was ignored: -5 "
                                           "is not a port (one from 1 to 65535)."));
}
