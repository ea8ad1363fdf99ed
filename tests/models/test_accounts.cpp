// Account and outgoing-server records, their list controllers, passwords and the password prompt.
#include "support/ModelFakes.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "models/IgnoredSettings.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <atomic>
#include <thread>

using namespace tbv;
using namespace tbv::test;

namespace {

// One row of the URL table. A null user and an empty one are different cases: null becomes a null
// QString and is expected to show up in the URL as "(null)", while the local and smart rows pass
// "" and expect no user part at all.
struct UrlCase {
    int type;
    const char *name, *user, *host, *url;
};

class AccountURL : public ModelTest, public ::testing::WithParamInterface<UrlCase> {};

// Runs once per row. The five setters fill a bare account, and only the finished URL is compared,
// so a failure points at the way the type, name, user and host are combined.
TEST_P(AccountURL, KeepsExactText)
{
    const UrlCase c = GetParam();
    MailAccount a;
    a.setAccountType(c.type);
    a.setName(QString::fromUtf8(c.name));
    a.setUsername(c.user ? QString::fromUtf8(c.user) : QString());
    a.setServerAddress(QString::fromUtf8(c.host));
    EXPECT_EQ(a.urlString(), QString::fromUtf8(c.url));
}

// Each row pins one rule of the URL text. Reserved characters in the user are percent-encoded, so
// "a/b c" gives "a%2Fb%20c", and "ö" is encoded as its two UTF-8 bytes, "%C3%B6". The smart row
// has no host, so its URL can only come from the name. An account whose type is not set has an
// empty URL.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AccountURL,
    ::testing::Values(UrlCase{kAccountTypeIMAP, "Work", "me@example.org", "mail.example.org",
                              "imap://me%40example.org@mail.example.org/"},
                      UrlCase{kAccountTypePOP, "Home", "a/b c", "pop.example.org", "pop://a%2Fb%20c@pop.example.org/"},
                      UrlCase{kAccountTypeIMAP, "NoUser", nullptr, "imap.example.org", "imap://(null)@imap.example.org/"},
                      UrlCase{kAccountTypeLocal, "Local Folders", "", "Local Folders", "local://Local%20Folders/"},
                      UrlCase{kAccountTypeSmart, "My Smart", "", "", "smart://My%20Smart/"},
                      UrlCase{kAccountTypeIMAP, "Unicode", "jörg", "h.example", "imap://j%C3%B6rg@h.example/"},
                      UrlCase{kAccountTypeNotSet, "None", "u", "h", ""}));

// Alerts and prompts name an account by the name the user gave it; one without a name by its
// server as the user writes it, scheme and port as stored, never by the store's own URL.
TEST_F(ModelTest, AnAccountIsNamedForTheUserByItsNameElseItsServerURL)
{
    // A name of two blanks counts as no name, so the second row falls through to the server URL.
    // In that URL the port is written even when it is the usual one, such as 143 or 995. SSL adds
    // an "s" to the scheme, whereas StartTLS keeps the plain "imap".
    const struct {
        int type, security, port;
        const char *name, *user, *shown;
    } cases[] = {
        {kAccountTypeIMAP, kSecuritySSL, 24996, "Work", "me", "Work"},
        {kAccountTypeIMAP, kSecuritySSL, 24996, "  ", "me@example.org", "imaps://me%40example.org@mail.example.org:24996/"},
        {kAccountTypeIMAP, kSecurityStartTLS, 143, "", "me", "imap://me@mail.example.org:143/"},
        {kAccountTypePOP, kSecuritySSL, 995, "", "me", "pops://me@mail.example.org:995/"},
        {kAccountTypePOP, kSecurityNone, 110, "", "me", "pop://me@mail.example.org:110/"},
    };
    for (const auto &c : cases) {
        MailAccount a;
        a.setAccountType(c.type);
        a.setSecureConnectionType(c.security);
        a.setServerPort(c.port);
        a.setName(QString::fromUtf8(c.name));
        a.setUsername(QString::fromUtf8(c.user));
        a.setServerAddress(QStringLiteral("mail.example.org"));
        EXPECT_EQ(a.nameForUser(), QString::fromUtf8(c.shown)) << c.name << " " << c.user;
    }
}

TEST_F(ModelTest, SmtpServerURLAndName)
{
    // With a null user name the URL carries the literal "(null)", as it does for accounts.
    auto s = SMTPServer::smtpServerWithUsername(QString(), std::nullopt, "smtp.example.org", std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(s->urlString(), "smtp://(null)@smtp.example.org/");
    // Port 587 is given but must not appear in the URL. The name is built from the host and the
    // user, joined by a colon.
    auto t = SMTPServer::smtpServerWithUsername("me@example.org", std::nullopt, "smtp.example.org", 587,
                                                std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_EQ(t->urlString(), "smtp://me%40example.org@smtp.example.org/");
    EXPECT_EQ(t->name(), "smtp.example.org:me@example.org");
    // A new server negotiates TLS and authenticates unless told otherwise.
    EXPECT_EQ(t->secureConnectionType(), kSecurityStartTLS);
    EXPECT_TRUE(t->useAuthentication());
    // The ID is optional, so it has to be present before it is dereferenced below. A generated ID
    // must avoid 0 and also -1, which is the ID of the local folders account, and two servers must
    // not share one.
    ASSERT_TRUE(t->objectID());
    EXPECT_NE(*t->objectID(), 0);
    EXPECT_NE(*t->objectID(), -1);
    EXPECT_NE(t->objectID(), s->objectID());
}

TEST_F(ModelTest, AccountDictionaryDefaultsAndRoundTrip)
{
    // No port, interval, junk action or security is given, so the values checked next are
    // defaults. The explicit signatureID of 0 is an answer in itself; records without that key are
    // handled in SignatureMigrationAndRemoval. The unknown key must not stop the rest from being
    // read.
    auto a = MailAccount::mailAccountWithDictionary(
        {{"name", "Work"}, {"accountType", kAccountTypeIMAP}, {"username", "me"}, {"serverAddress", "h"},
         {"objectID", 7}, {"signatureID", 0}, {"bogusKey", 1}});
    EXPECT_EQ(a->serverPort(), 143);
    EXPECT_EQ(a->updateInboxInterval(), 300);
    EXPECT_EQ(a->junkMailAction(), 100);
    // An account created or stored without a choice uses TLS; "no encryption" is explicit.
    EXPECT_EQ(a->secureConnectionType(), kSecurityStartTLS);
    // Defaults are written out along with the given values, so serverPort is stored as 143
    // although the input did not have it. Unknown keys are not carried over, and the password has
    // no place in the stored form.
    QVariantMap d = a->dictionaryForArchiving();
    EXPECT_EQ(d.value("serverPort").toInt(), 143);
    EXPECT_EQ(d.value("objectID").toInt(), 7);
    EXPECT_FALSE(d.contains("bogusKey"));
    EXPECT_FALSE(d.contains("password"));
    EXPECT_EQ(d.size(), 19);   // absent values (fullName, emailAddress, smtpServerID) are left out
    // Reading the archived form and archiving it again must give the same map. A key that is
    // written but not read back, or read back as another value, breaks this equality.
    auto b = MailAccount::mailAccountWithDictionary(d);
    EXPECT_EQ(b->dictionaryForArchiving(), d);

    // The default port follows the account type when no port was set: 110 for POP, and 0 for local
    // folders, which have no server to connect to.
    MailAccount pop;
    pop.setAccountType(kAccountTypePOP);
    EXPECT_EQ(pop.serverPort(), 110);
    MailAccount local;
    local.setAccountType(kAccountTypeLocal);
    EXPECT_EQ(local.serverPort(), 0);
}

TEST_F(ModelTest, UnknownKeysAreLoggedOnceWithoutSecrets)
{
    QStringList lines;
    // The sink and the log switch are global, and this lambda holds a reference to the local list.
    // Both are put back before the checks, so that no later log line reaches a list that is gone.
    Log::setSinkForTesting([&](const QString &line) { lines.append(line); });
    Log::setLogOn(true);
    auto a = MailAccount::mailAccountWithDictionary({{"name", "Work"}, {"accountType", kAccountTypeLocal},
                                                     {"colour", "blue"}, {"password", "hunter2"}});
    Log::setSinkForTesting({});
    Log::resetForTesting();
    EXPECT_EQ(a->name(), "Work");
    EXPECT_EQ(lines.filter("forUndefinedKey: colour").size(), 1);
    // "password" is treated as an unknown key like "colour". The key is named in the log, but the
    // value that came with it must not appear in any line.
    EXPECT_EQ(lines.filter("forUndefinedKey: password").size(), 1);
    EXPECT_TRUE(lines.filter("hunter2").isEmpty());
}

TEST_F(ModelTest, GeneratedIdentity)
{
    MailAccount a;
    a.setEmailAddress("me@example.org");
    a.setFullName("Ann Smith");
    EXPECT_EQ(a.generatedIdentity(), "Ann Smith <me@example.org>");
    // This full name does not make it into the identity, and the result is the same as for an
    // empty name: the address alone in angle brackets, without a leading blank.
    a.setFullName("100%@ sure");
    EXPECT_EQ(a.generatedIdentity(), "<me@example.org>");
    a.setFullName("");
    EXPECT_EQ(a.generatedIdentity(), "<me@example.org>");
}

TEST_F(ModelTest, LocalAccountIsCreatedOnceAndFoundByTypeAndID)
{
    // Fetching the controller is enough to create the local folders account. It is the only entry,
    // and it is stored at once, as the check on the defaults below shows.
    auto c = MailAccountsController::sharedController();
    ASSERT_EQ(c->accounts().size(), 1);
    auto local = c->localFoldersAccount();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->objectID(), -1);
    EXPECT_EQ(local->name(), "Local Folders");
    EXPECT_EQ(local->urlString(), "local://Local%20Folders/");
    EXPECT_EQ(defaults->array("MailAccounts").size(), 1);

    // Another language on the next run: the stored account is still the local one.
    setLocalizationTable({{"rootLocalFolderName", "Lokale Ordner"}});
    // The controller has to be fetched again after the restart, and this happens while the German
    // table is in force. A local account created anew would therefore be called "Lokale Ordner",
    // so finding the old name proves that the stored one was recognised by something other than
    // its name.
    restart();
    c = MailAccountsController::sharedController();
    setLocalizationTable({});
    ASSERT_EQ(c->accounts().size(), 1);
    EXPECT_EQ(c->localFoldersAccount()->name(), "Local Folders");
    EXPECT_EQ(keychain->reads, 0);   // the local account has no password
    // Asking for the password gives an empty string without a keychain lookup, which is why the
    // read count is checked both before and after this call.
    EXPECT_TRUE(c->localFoldersAccount()->password().isEmpty());
    EXPECT_EQ(keychain->reads, 0);
}

TEST_F(ModelTest, AccountsPersistWithoutPasswords)
{
    auto c = MailAccountsController::sharedController();
    MailAccount::Settings s;
    s.name = "Work";
    s.username = "me@example.org";
    s.serverAddress = "imap.example.org";
    s.password = QStringLiteral("s3cret-pass");
    s.accountType = kAccountTypeIMAP;
    // No encryption is chosen on purpose. It differs from the StartTLS default, so seeing it again
    // after the restart shows that the choice was stored and not just filled in.
    s.secureConnectionType = kSecurityNone;
    // The settings carry no ID, so the account is given one here, and the test uses it to find the
    // account again after the restart.
    auto a = c->addNewAccountWithSettings(s);
    EXPECT_EQ(keychain->items.value({"imap.example.org", "me@example.org"}), "s3cret-pass");
    // Forces the settings onto disk, since the next lines search the raw bytes of the file for the
    // password. Without this the file could lack the new account, and the check would pass for the
    // wrong reason.
    defaults->synchronize();
    QFile f(defaults->filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("s3cret-pass"));

    restart();
    c = MailAccountsController::sharedController();
    auto again = c->accountWithID(*a->objectID());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->urlString(), "imap://me%40example.org@imap.example.org/");
    EXPECT_EQ(again->secureConnectionType(), kSecurityNone);
    // The password is not in the defaults, so after the restart it can only come from the
    // keychain, where it was stored under the server and the user.
    EXPECT_EQ(again->password(), "s3cret-pass");
    // New IMAP and POP accounts get a default signature in the store, not assigned.
    EXPECT_EQ(signatures->list.size(), 1);
    EXPECT_EQ(again->signatureID(), 0);
}

TEST_F(ModelTest, UnknownStoredClassIsSkipped)
{
    // The first item has a class that is not known. It must not end the loading: the account after
    // it is still read and takes the first place in the list, and the local account is added
    // behind it.
    defaults->setObject("MailAccounts",
                        QVariantList{QVariantMap{{"objectClass", "Bogus"}, {"objectDictionary", QVariantMap{}}},
                                     QVariantMap{{"objectClass", "MailAccount"},
                                                 {"objectDictionary", QVariantMap{{"name", "Work"},
                                                                                  {"accountType", 101},
                                                                                  {"objectID", 5},
                                                                                  {"signatureID", 0}}}}});
    auto c = MailAccountsController::sharedController();
    ASSERT_EQ(c->accounts().size(), 2);   // Work and the local account
    EXPECT_EQ(c->accounts()[0]->name(), "Work");
}

// Values of the wrong type in a stored record, and ports no server can have, are ignored (the
// record keeps its default), each said once with its reason; so is a whole list that is no list.
TEST_F(ModelTest, StoredValuesOfTheWrongTypeAreIgnoredAndNamedOnce)
{
    // Four values here are unusable: a negative port, a dictionary, a list and a word where a
    // number belongs. The secureConnectionType beside them is good and must be kept, so one bad
    // value does not cost the record its other settings.
    const QVariantMap work{{"name", "Work"}, {"accountType", kAccountTypeIMAP}, {"username", "me"},
                           {"serverAddress", "imap.example.org"}, {"objectID", 5}, {"serverPort", -5},
                           {"leaveMessagesOnServer", QVariantMap{}}, {"fullName", QVariantList{1}},
                           {"updateInboxInterval", QStringLiteral("often")}, {"secureConnectionType", 102}};
    // Port 70000 is above 65535 and is dropped, whereas the text "YES" is accepted as true. The
    // record has no name, so the message about it names the server by its address.
    const QVariantMap server{{"serverAddress", "smtp.example.org"}, {"objectID", 7}, {"serverPort", 70000},
                             {"useAuthentication", QStringLiteral("YES")}};
    defaults->setObject("MailAccounts", QVariantList{QVariantMap{{"objectClass", "MailAccount"}, {"objectDictionary", work}}});
    defaults->setObject("SMTPServers", QVariantList{QVariantMap{{"objectClass", "SMTPServer"}, {"objectDictionary", server}}});
    restart();
    // mailAccounts() leaves out the local folders account, which the controller's accounts()
    // includes, so the count is one here.
    ASSERT_EQ(mailAccounts().size(), 1);
    const MailAccountPtr account = mailAccounts()[0];
    EXPECT_EQ(account->serverPort(), 143) << "the protocol's default, never -5";
    EXPECT_EQ(account->secureConnectionType(), 102);
    const SMTPServerPtr outgoing = SMTPServersController::sharedController()->servers().value(0);
    ASSERT_TRUE(outgoing);
    EXPECT_NE(outgoing->serverPort(), 70000);
    EXPECT_TRUE(outgoing->useAuthentication()) << "a yes typed by hand is a yes";
    // The whole texts are compared, because each one has to tell the user which setting of which
    // record was ignored, what was found and what belongs there.
    const QStringList expected{
        QStringLiteral("The setting \u201cfullName\u201d of the account \u201cWork\u201d was ignored: a list where text belongs."),
        QStringLiteral("The setting \u201cleaveMessagesOnServer\u201d of the account \u201cWork\u201d was ignored: a dictionary "
                       "where a yes or no belongs."),
        QStringLiteral("The setting \u201cserverPort\u201d of the account \u201cWork\u201d was ignored: -5 is not a port (one "
                       "from 1 to 65535)."),
        QStringLiteral("The setting \u201cupdateInboxInterval\u201d of the account \u201cWork\u201d was ignored: text where a "
                       "number belongs."),
        QStringLiteral("The setting \u201cserverPort\u201d of the outgoing server \u201csmtp.example.org\u201d was ignored: "
                       "70000 is not a port (one from 1 to 65535)."),
    };
    for (const QString &text : expected)
        EXPECT_EQ(ignoredSettings().count(text), 1) << text.toStdString() << "\n" << ignoredSettings().join(u'\n').toStdString();
    // Read again (the lists reloaded): nothing is said twice.
    const qsizetype said = ignoredSettings().size();
    // The bad values are still in the defaults and both lists are read once more. The number of
    // messages must stay the same, so what was already said is remembered across the restart.
    restart();
    ASSERT_EQ(mailAccounts().size(), 1);
    (void)SMTPServersController::sharedController()->servers();
    EXPECT_EQ(ignoredSettings().size(), said);

    // Here the stored value as a whole is a dictionary and not a list. It yields no servers and a
    // single message about the setting itself, with no record named.
    defaults->setObject("SMTPServers", QVariantMap{{"not", "a list"}});
    restart();
    EXPECT_TRUE(SMTPServersController::sharedController()->servers().isEmpty());
    EXPECT_TRUE(ignoredSettings().contains(QStringLiteral("The setting \u201cSMTPServers\u201d was ignored: it is not a list.")))
        << ignoredSettings().join(u'\n').toStdString();
}

// A record this build cannot read (written by a newer one, or edited by hand) is neither shown nor
// used, but every save writes it back unchanged and in its place: the user's configuration is kept.
TEST_F(ModelTest, UnreadableStoredRecordsSurviveEverySaveInTheirPlace)
{
    const QVariantMap work{{"name", "Work"}, {"accountType", kAccountTypeIMAP}, {"username", "me"},
                           {"serverAddress", "imap.example.org"}, {"objectID", 5}, {"signatureID", 0}};
    // Builds a stored item in the shape the controllers use, a class name beside a dictionary. The
    // second argument is a plain QVariant so that a record can also be given a text where its
    // dictionary belongs.
    auto record = [](const QString &cls, const QVariant &dictionary) {
        return QVariant(QVariantMap{{"objectClass", cls}, {"objectDictionary", dictionary}});
    };
    // Each item is unreadable for a different reason: an unknown class, an unknown account type,
    // no type, no ID, a text in place of the dictionary, and an item that is not a map at all.
    const QVariantList unreadable{
        record("ExchangeAccount", QVariantMap{{"objectID", 8}, {"serverAddress", "ews.example.org"}}),
        record("MailAccount", QVariantMap{{"name", "Newer kind"}, {"accountType", 109}, {"objectID", 9}}),
        record("MailAccount", QVariantMap{{"name", "No kind"}, {"objectID", 10}}),
        record("MailAccount", QVariantMap{{"name", "No ID"}, {"accountType", kAccountTypeIMAP}}),
        record("MailAccount", "not a dictionary"),
        QVariant(QStringLiteral("not a record")),
    };
    // Stored as: unreadable 0, Work, unreadable 1..5.
    QVariantList stored{unreadable[0], record("MailAccount", work)};
    // Work ends up at index 1, between unreadable items, so the checks can tell keeping the order
    // from just collecting the unread items at one end.
    stored += unreadable.mid(1);
    // This outgoing server fails because its ID is a text that is not a number. It covers the same
    // rule for the second controller.
    const QVariantList servers{record("SMTPServer", QVariantMap{{"serverAddress", "smtp.example.org"}, {"objectID", "x"}})};
    defaults->setObject("MailAccounts", stored);
    defaults->setObject("SMTPServers", servers);
    restart();
    // The items as the settings file gives them back, before anything saves.
    const QVariantList fromFile = defaults->array("MailAccounts");
    ASSERT_EQ(fromFile.size(), 7);
    const QVariant unreadServer = defaults->array("SMTPServers").value(0);

    auto c = MailAccountsController::sharedController();
    ASSERT_EQ(mailAccounts().size(), 1);
    EXPECT_EQ(mailAccounts()[0]->name(), "Work");
    EXPECT_TRUE(SMTPServersController::sharedController()->servers().isEmpty());

    // Adding an account and an outgoing server saves both lists; so does quitting.
    c->addNewAccount(imapAccount("Home", "me", "home.example.org", 77));
    SMTPServersController::sharedController()->addNewSMTPServer("me", std::nullopt, "smtp.example.net", 587,
                                                                 std::nullopt, std::nullopt);
    restart();
    ASSERT_EQ(mailAccounts().size(), 2);
    // The first pass looks at what was saved by adding records, the second at what was saved by
    // quitting at the end of the first. Both must find the same list, so repeated saves neither
    // move nor double the unread items.
    for (int run = 0; run < 2; ++run) {
        const QVariantList accounts = defaults->array("MailAccounts");
        ASSERT_EQ(accounts.size(), 9) << "run " << run; // the seven stored, Home and the local folders
        EXPECT_EQ(accounts[0], fromFile[0]);
        // Work is compared by name alone. It was read and written again, so its dictionary now
        // also holds defaults such as the port and is no longer equal to the stored one. The
        // unread items around it must be equal in full.
        EXPECT_EQ(accounts[1].toMap().value("objectDictionary").toMap().value("name"), "Work");
        EXPECT_EQ(accounts.mid(2, 5), fromFile.mid(2));
        const QVariantList outgoing = defaults->array("SMTPServers");
        ASSERT_EQ(outgoing.size(), 2);
        EXPECT_EQ(outgoing[0], unreadServer);
        // Quitting saves them once more, unchanged.
        MailAccountsController::sharedController()->applicationWillTerminate();
        SMTPServersController::sharedController()->applicationWillTerminate();
        restart();
    }
    // Removing the readable record before them keeps the unread ones in the stored order.
    MailAccountsController::sharedController()->removeObject(MailAccountsController::sharedController()->accountWithID(5));
    restart();
    QVariantList unread;
    // Collects what is neither the local account nor Home. Items without a readable name give an
    // empty string here and so are kept. Had Work survived its removal, it would be collected too
    // and fail the comparison.
    for (const QVariant &item : defaults->array("MailAccounts")) {
        const QString name = item.toMap().value("objectDictionary").toMap().value("name").toString();
        if (name != "Local Folders" && name != "Home")
            unread << item;
    }
    EXPECT_EQ(unread, QVariantList{fromFile[0]} + fromFile.mid(2));
}

TEST_F(ModelTest, LookupsByURLAndAttributes)
{
    auto c = MailAccountsController::sharedController();
    // The three accounts share a user and have hosts or ports that begin alike: "example.org",
    // "example.org.uk" and "example.org" on port 1143. A lookup that only compared the start of
    // the URL would mix them up.
    auto a = c->addNewAccount(imapAccount("A", "me", "example.org", 11));
    auto b = c->addNewAccount(imapAccount("B", "me", "example.org.uk", 12));
    MailAccount::Settings onPort;
    onPort.name = QStringLiteral("C");
    onPort.username = QStringLiteral("me");
    onPort.serverAddress = QStringLiteral("example.org");
    onPort.serverPort = 1143;
    onPort.accountType = kAccountTypeIMAP;
    onPort.objectID = 13;
    auto c1143 = c->addNewAccount(MailAccount::accountWithSettings(onPort, false));
    // An account is named by its whole key (scheme, user, host, port) followed by the end or a path.
    const struct {
        const char *url;
        MailAccountPtr account;
    } cases[] = {
        {"imap://me@example.org/INBOX/Sub", a},
        {"imap://me@example.org/", a},
        {"imap://me@example.org", a},
        {"imap://me@example.org.uk/INBOX", b},
        {"imap://me@example.org:1143/INBOX", c1143},
        {"imap://me@example.org:11430/INBOX", nullptr},
        {"imap://me@example.org:993/INBOX", nullptr}, // a standard port is written without it
        {"imap://me@example.org2/INBOX", nullptr},
        {"imap://you@example.org/INBOX", nullptr},
        {"imap://xme@example.org/INBOX", nullptr},
        {"imaps://me@example.org/INBOX", nullptr},
        {"pop://me@example.org/INBOX", nullptr},
        {"imap://me@other.example/imap://me@example.org/INBOX", nullptr},
        {"x-imap://me@example.org/INBOX", nullptr},
        {"IMAP://me@example.org/INBOX", nullptr}, // case matters here
        {"", nullptr},
    };
    // Compares the account itself, not just whether one was found, since several of these URLs
    // would match the wrong account under a looser rule. For example, "example.org:11430" starts
    // with the URL of the account on port 1143 but must give null.
    for (const auto &k : cases)
        EXPECT_EQ(c->accountMatchingURL(QString::fromLatin1(k.url)), k.account) << k.url;
    EXPECT_EQ(c->objectWithURL("IMAP://ME@EXAMPLE.ORG/INBOX"), a);              // not here
    EXPECT_EQ(c->objectWithURL("imap://me@example"), nullptr);                   // shorter never matches
    // The result follows the order of the requested IDs, not that of the list: 12 comes first and
    // gives b, the unknown 99 is skipped without leaving a null, and 11 gives a.
    EXPECT_EQ(c->objectsWithIDs({12, 99, 11}), (QList<Controller::RecordPtr>{b, a}));
    EXPECT_EQ(c->objectWithAttribute("B", "name"), b);
}

TEST_F(ModelTest, DuplicateOutgoingServer)
{
    auto c = SMTPServersController::sharedController();
    std::vector<QString> added;
    // Records the name of every announced server from any sender. The final count shows that the
    // refused servers were not announced.
    ScopedObserver obs(kSMTPServersControllerDidAddSMTPServer, nullptr,
                       [&](const Notification &n) { added.push_back(n.userInfo.value("SMTPServer").value<SMTPServerPtr>()->name()); });
    SMTPServerError err;
    auto s = c->addNewSMTPServer("me", QStringLiteral("pw"), "smtp.example.org", 587, std::nullopt, true, &err);
    EXPECT_EQ(err.code, 0);
    // Only the port differs, 25 against 587, and this is still a duplicate: user and address
    // decide. The caller gets the server that is already listed, together with the error.
    auto again = c->addNewSMTPServer("me", std::nullopt, "smtp.example.org", 25, std::nullopt, true, &err);
    EXPECT_EQ(again, s);
    EXPECT_EQ(err.code, 100);
    EXPECT_EQ(err.domain, SMTPServersController::kErrorDomain);
    EXPECT_EQ(err.localizedDescription, "SMTP Server exists!");
    EXPECT_EQ(err.localizedFailureReason, "Cannot create duplicate smtp server");
    // A server without user name stands for any user at its address.
    auto anon = c->addNewSMTPServer(QString(), std::nullopt, "relay.example.org", std::nullopt, std::nullopt,
                                    false, &err);
    // Cleared first, so that the code 100 checked below must come from the next call and not from
    // the earlier refusal.
    err = {};
    EXPECT_EQ(c->addNewSMTPServer("someone", std::nullopt, "relay.example.org", std::nullopt, std::nullopt,
                                  true, &err),
              anon);
    EXPECT_EQ(err.code, 100);
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(c->servers().size(), 2);
    EXPECT_EQ(defaults->array("SMTPServers").size(), 2);
}

TEST_F(ModelTest, DuplicateAccountIsRefused)
{
    auto c = MailAccountsController::sharedController();
    int announced = 0;
    // The controller, and with it the local account, exists before this observer, so the count
    // covers only the accounts the test adds itself.
    ScopedObserver obs(kMailAccountsControllerDidAddMailAccount, nullptr, [&](const Notification &) { ++announced; });
    auto a = c->addNewAccount(imapAccount("Work", "me@example.org", "mail.example.org", 81));
    ASSERT_EQ(announced, 1);

    struct Case {
        const char *what;
        MailAccountPtr account;
    };
    MailAccount::Settings local;
    local.name = local.serverAddress = "Local Folders";
    local.accountType = kAccountTypeLocal;
    // A duplicate is judged by user and server, so a new display name does not help, and the
    // server name is compared without regard to case. For local folders one account is the limit.
    const Case refused[] = {
        {"same user and server", imapAccount("Other name", "me@example.org", "mail.example.org")},
        {"server name in other case", imapAccount("Shouty", "me@example.org", "MAIL.Example.org")},
        {"a second local-folders account", MailAccount::accountWithSettings(local, false)},
    };
    for (const Case &k : refused) {
        SCOPED_TRACE(k.what);
        ControllerError err;
        auto listed = c->addNewAccount(k.account, &err);
        // The call returns an account that is already listed and not the one passed in, so a
        // caller has to go on with the returned pointer.
        EXPECT_NE(listed, k.account);
        EXPECT_EQ(err.code, 100);
        EXPECT_EQ(err.domain, MailAccountsController::kErrorDomain);
        EXPECT_EQ(err.localizedDescription, "Account exists!");
        EXPECT_EQ(err.localizedFailureReason, "Cannot create duplicate account");
        // Without this reset the code left by addNewAccount would hide an addObject that refused
        // the account but reported nothing.
        err = {};
        EXPECT_NE(c->addObject(k.account, true, &err), k.account);   // the plain add refuses it too
        EXPECT_EQ(err.code, 100);
    }
    // The error argument may be left out. The returned pointer alone then tells the caller that
    // the account already existed.
    EXPECT_EQ(c->addNewAccount(imapAccount("Same", "me@example.org", "mail.example.org")), a);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(c->accounts().size(), 2);   // Work and the local account
    EXPECT_EQ(defaults->array("MailAccounts").size(), 2);

    // Another user at that server, or the same user over POP, is another account.
    ControllerError err;
    c->addNewAccount(imapAccount("Shared", "team@example.org", "mail.example.org"), &err);
    MailAccount::Settings pop;
    pop.name = "Pop";
    pop.username = "me@example.org";
    pop.serverAddress = "mail.example.org";
    pop.accountType = kAccountTypePOP;
    c->addNewAccountWithSettings(pop, &err);
    EXPECT_EQ(err.code, 0);
    // Work, the local account, Shared and Pop make four accounts. Three were announced, as the
    // local one was created earlier.
    EXPECT_EQ(c->accounts().size(), 4);
    EXPECT_EQ(announced, 3);
}

TEST_F(ModelTest, StoredDuplicateAccountsStillLoad)
{
    // Refusing a record already in the user's defaults would drop it on the next save.
    auto stored = [](int id) {
        // Both records made by this have the same user and server and differ only in ID and name,
        // which is a pair addNewAccount would refuse. Loading must not apply that rule, so with
        // the local account there are three.
        return QVariantMap{{"objectClass", "MailAccount"},
                           {"objectDictionary", QVariantMap{{"name", QString("W%1").arg(id)},
                                                            {"accountType", kAccountTypeIMAP},
                                                            {"username", "me"},
                                                            {"serverAddress", "h.example"},
                                                            {"objectID", id},
                                                            {"signatureID", 0}}}};
    };
    defaults->setObject("MailAccounts", QVariantList{stored(5), stored(6)});
    auto c = MailAccountsController::sharedController();
    EXPECT_EQ(c->accounts().size(), 3);
    EXPECT_TRUE(c->accountWithID(6));
}

TEST_F(ModelTest, RemovingAnAccountCascadesInOrder)
{
    auto c = MailAccountsController::sharedController();
    auto a = c->addNewAccount(imapAccount("Work", "me", "example.org", 21));
    // Two mailboxes belong to account 21 and one to the local account, -1. The removal may only
    // take the first two, so exactly one row must be left.
    mailboxes->add("imap://me@example.org/INBOX", 21, kMailboxInbox | kMailboxSubscribed);
    mailboxes->add("imap://me@example.org/Sent", 21, kMailboxSent | kMailboxSubscribed);
    mailboxes->add("local://Local%20Folders/Keep", -1);
    QStringList seen;
    // An empty name with the controller as sender catches everything the controller posts. Each
    // name also goes into the log of the mailbox fake, which records its commit there as well, so
    // the order of announcement and commit can be read from one list.
    ScopedObserver obs(QString(), c.get(), [&](const Notification &n) {
        seen.append(n.name);
        mailboxes->log.append(n.name);
    });
    int removedAccounts = 0;
    // The hook is global and refers to a local variable, so it is replaced by an empty one right
    // after the removal. Adding up the IDs shows both that it ran for account 21 and that it did
    // not run twice.
    ModelHooks::autofileRemoveAccount = [&](int id) { removedAccounts += id; };
    c->removeObject(a);
    ModelHooks::autofileRemoveAccount = [](int) {};
    // The removed messages are the store's to announce at its commit.
    EXPECT_EQ(seen, (QStringList{kMailAccountsControllerDidModifySQLMailboxesForMailAccount,
                                 kMailAccountsControllerDidRemoveMailAccount}));
    // The "Modify" announcement comes inside the transaction.
    EXPECT_EQ(mailboxes->log.indexOf(kMailAccountsControllerDidModifySQLMailboxesForMailAccount),
              mailboxes->log.indexOf("commit") - 1);
    EXPECT_EQ(mailboxes->rows.size(), 1);
    EXPECT_EQ(removedAccounts, 21);
    EXPECT_FALSE(c->accountWithID(21));
    EXPECT_EQ(defaults->array("MailAccounts").size(), 1);
}

TEST_F(ModelTest, RemovalWithoutDatabaseStillRemovesTheAccount)
{
    auto c = MailAccountsController::sharedController();
    auto a = c->addNewAccount(imapAccount("Work", "me", "example.org", 21));
    mailboxes->add("imap://me@example.org/INBOX", 21);
    // With the database unavailable the mailbox rows cannot be deleted and nothing is announced
    // about them. The account still goes, and only its removal is posted.
    mailboxes->available = false;
    QStringList seen;
    ScopedObserver obs(QString(), c.get(), [&](const Notification &n) { seen.append(n.name); });
    c->removeObject(a);
    EXPECT_EQ(seen, QStringList{kMailAccountsControllerDidRemoveMailAccount});
    EXPECT_EQ(mailboxes->rows.size(), 1);
}

TEST_F(ModelTest, PasswordCacheAndKeychainFailure)
{
    // Keychain items are keyed by server and user. The outgoing server further down has the same
    // pair and therefore finds the same item.
    keychain->items.insert({"imap.example.org", "me"}, "from-keychain");
    auto a = imapAccount("Work", "me", "imap.example.org");
    EXPECT_EQ(a->password(), "from-keychain");
    EXPECT_EQ(a->password(), "from-keychain");
    EXPECT_EQ(keychain->reads, 1);   // cached after the first read

    // The text set here is the failure reason, and it must reach the user as the text of the
    // error.
    keychain->failWrites = "locked";
    EXPECT_FALSE(a->setPassword("new"));
    // The error is delivered through the event loop, so it arrives only once the events have been
    // processed.
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].title, "Unable to save password!");
    EXPECT_EQ(errors[0].text, "locked");
    EXPECT_EQ(a->password(), "from-keychain");   // the cache keeps its value

    // An outgoing server reads the keychain every time.
    auto s = SMTPServer::smtpServerWithUsername("me", std::nullopt, "imap.example.org", std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, false);
    // Two further reads are expected for two calls. The account above needed one read for two
    // calls, because it keeps what it has read.
    int before = keychain->reads;
    EXPECT_EQ(s->password(), "from-keychain");
    EXPECT_EQ(s->password(), "from-keychain");
    EXPECT_EQ(keychain->reads, before + 2);
}

TEST_F(ModelTest, PasswordCacheIsSafeAcrossThreads)
{
    auto c = MailAccountsController::sharedController();
    keychain->items.insert({"h", "u"}, "pw");
    auto a = c->addNewAccount(imapAccount("Work", "u", "h", 31));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            // The readers walk the list and ask for the password while the main thread changes
            // that list. Account 31 is never removed, so it must be found by its URL every time
            // with the right password. Failures are counted and checked once, after the threads
            // have ended.
            while (!stop) {
                for (const auto &acc : c->accounts())
                    if (acc->accountID() == 31 && acc->password() != "pw")
                        ++bad;
                if (!c->accountMatchingURL("imap://u@h/INBOX"))
                    ++bad;
            }
        });
    // Every extra account has the same user and server, so each must be gone before the next is
    // added, or it would be refused as a duplicate. The IDs run from 100 to 299 and do not touch
    // 31.
    for (int i = 0; i < 200; ++i) {
        auto extra = c->addNewAccount(imapAccount("X", "x", "x.example", 100 + i));
        c->removeObject(extra, false);
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
}

// A fake prompt that counts how often it was shown and answers as told.
struct CountingPrompt : PasswordPrompt {
    // These are static because a new prompt object is made each time one is needed, and the test
    // looks at them after that object is gone. They also live on from test to test, so each test
    // sets the count back to zero first.
    static inline std::atomic<int> shown{0};
    static inline Request last;
    Answer askUserToEnterPassword(const Request &r) override
    {
        ++shown;
        last = r;
        return {true, "typed", true};
    }
};

TEST_F(ModelTest, PromptIsAskedOnceOnTheMainThreadWhenThePasswordIsMissing)
{
    CountingPrompt::shown = 0;
    prompt = [] { return std::make_unique<CountingPrompt>(); };
    auto a = imapAccount("Work", "me", "imap.example.org");
    std::atomic<bool> done{false};
    QString got;
    bool onMain = true;
    std::thread worker([&] {
        // What a session does when it needs to log in.
        QString pw = a->password();
        if (pw.isEmpty()) {
            // password() does not ask the user by itself; it just comes back empty. The prompt is
            // a separate step that blocks this thread until there is an answer and then puts the
            // password into pw.
            a->queryPassword(pw);
        }
        got = pw;
        got += "|" + a->password();   // saved: no second prompt
        done = true;
    });
    // The factory runs when the prompt is about to be shown, so the thread it sees is the one the
    // prompt would appear on. It is cleared after the join, because it refers to a local variable.
    prompt = [&] {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        return std::make_unique<CountingPrompt>();
    };
    // The worker waits for a prompt that can only run on this thread, so this thread has to keep
    // processing events. Joining at once would leave both waiting for each other.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    prompt = nullptr;
    EXPECT_EQ(CountingPrompt::shown, 1);
    EXPECT_TRUE(onMain);
    // The first half is what the prompt gave, the second what password() returned afterwards. Both
    // are "typed", and with a count of one the second came without another prompt.
    EXPECT_EQ(got, "typed|typed");
    EXPECT_EQ(CountingPrompt::last.typeText, "IMAP");
    EXPECT_EQ(CountingPrompt::last.serverAddress, "imap.example.org");
    EXPECT_EQ(keychain->items.value({"imap.example.org", "me"}), "typed");
}

TEST_F(ModelTest, PromptWaitIsReleasedWhenTheApplicationStops)
{
    CountingPrompt::shown = 0;
    prompt = [] { return std::make_unique<CountingPrompt>(); };
    auto a = imapAccount("Work", "me", "imap.example.org");
    std::atomic<bool> done{false};
    // Starts with a recognisable value, so that a wait ended by shutdown can be seen to leave the
    // caller's string alone and not empty it.
    QString pw = "unchanged";
    std::thread worker([&] {
        a->queryPassword(pw);
        done = true;
    });
    // The main thread is busy and never runs the prompt; quitting must free the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Checks that the worker is really blocked before the shutdown begins; otherwise its release
    // would prove nothing.
    EXPECT_FALSE(done);
    beginShutdown();
    worker.join();
    // The shutdown state is global, so it is reset for the tests that follow. This happens before
    // the events are processed, so the queued prompt call has to notice for itself that nobody is
    // waiting any more.
    resetShutdownForTesting();
    QCoreApplication::processEvents();   // the queued prompt call, if run now, does nothing
    prompt = nullptr;
    EXPECT_EQ(pw, "unchanged");
    EXPECT_EQ(CountingPrompt::shown, 0);
}

TEST_F(ModelTest, SignatureMigrationAndRemoval)
{
    // The signature has the same name as the account below. That account has neither a signatureID
    // nor a signature text, so the match by name is what gives it the ID 1000.
    signatures->addNewSignatureWithString("old", "Work");
    auto a = MailAccount::mailAccountWithDictionary({{"name", "Work"}, {"accountType", kAccountTypeIMAP}});
    EXPECT_EQ(a->signatureID(), 1000);
    // A record that carries its signature as text gets a new entry in the signature store, with
    // the next ID, 1001, and the text is found there afterwards. Local accounts send no mail of
    // this kind and stay at 0.
    auto b = MailAccount::mailAccountWithDictionary(
        {{"name", "Home"}, {"accountType", kAccountTypePOP}, {"signature", "Plain sig"}});
    EXPECT_EQ(b->signatureID(), 1001);
    EXPECT_EQ(signatures->list.last().toMap().value("signature").toByteArray(), "Plain sig");
    auto local = MailAccount::mailAccountWithDictionary({{"name", "L"}, {"accountType", kAccountTypeLocal}});
    EXPECT_EQ(local->signatureID(), 0);

    auto c = MailAccountsController::sharedController();
    c->addObject(a, false);
    // Announces that signature 1000 is gone. The listed account that used it must fall back to 0
    // and not keep an ID that leads nowhere.
    NotificationCenter::defaultCenter().post(kSignatureManagerDidRemoveSignature, signatures.get(),
                                             {{"signatureDictionary", QVariantMap{{"id", 1000}}}});
    EXPECT_EQ(a->signatureID(), 0);
}

TEST_F(ModelTest, PlainSignatureBecomesEscapedRichText)
{
    auto a = MailAccount::mailAccountWithDictionary(
        {{"name", "W"}, {"accountType", kAccountTypeLocal}, {"signature", "<b>Ann</b>\nCEO"}});
    // The markup characters are escaped and the line break becomes "<br>", so a plain signature
    // looks the same as rich text and "<b>" is not taken for a tag. The plain field is empty
    // afterwards, leaving one form of the signature.
    EXPECT_EQ(a->rtfdSignature(), "&lt;b&gt;Ann&lt;/b&gt;<br>CEO");
    EXPECT_TRUE(a->signatureIsValid());
    EXPECT_TRUE(a->signature().isEmpty());
}

TEST_F(ModelTest, CapabilitiesStartSyncAndErrorsReachTheUser)
{
    auto c = MailAccountsController::sharedController();
    // The inbox row is there before the account is added, under the ID the account will have, so
    // the synchronisation has a mailbox to work on.
    mailboxes->add("imap://me@example.org/Inbox", 41, kMailboxInbox | kMailboxSubscribed);
    auto a = c->addNewAccount(imapAccount("Work", "me", "example.org", 41));
    auto s = sessions->sessions.value(a->urlString());
    ASSERT_TRUE(s);
    // Adding the account sends this command first. The fake keeps the commands and their
    // completions, and the test answers by calling a completion itself.
    ASSERT_EQ(s->commands.value(0), "capa");
    SessionCommandResult ok;
    ok.response = {{"namespaces", "INBOX."}};
    // The answer supplies the namespace, and the commands checked below belong to the
    // synchronisation that follows a good answer.
    s->completions[0](ok);
    EXPECT_EQ(a->userNameSpace(), "INBOX.");
    EXPECT_TRUE(s->commands.contains("umbxs"));
    EXPECT_TRUE(s->commands.contains("umsgs Inbox"));
    EXPECT_TRUE(s->commands.contains("prc 10"));

    SessionCommandResult failed;
    failed.command = "capa";
    failed.errorCode = -9990;
    failed.errorMessage = "Login failed";
    // Calls the same completion again, now with a failure. The error reaches the user through the
    // event loop, so the events must be processed before it can be checked.
    s->completions[0](failed);
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].text, "Login failed");
    EXPECT_EQ(errors[0].code, -9990);
}

TEST_F(ModelTest, NamespaceRuleForFolderNames)
{
    auto c = MailAccountsController::sharedController();
    auto a = c->addNewAccount(imapAccount("Work", "me", "example.org", 51));
    a->setUserNameSpace("INBOX.");
    auto s = sessions->sessions.value(a->urlString());
    // The leading slash is dropped and the namespace put in front of both names, so "/Work"
    // becomes "INBOX.Work" and "Play" becomes "INBOX.Play". A new mailbox gets the same prefix.
    a->renameMailbox("/Work", "Play");
    a->addMailboxNamed("Sub");
    EXPECT_TRUE(s->commands.contains("renamefolder INBOX.Work INBOX.Play"));
    EXPECT_TRUE(s->commands.contains("createfolder INBOX.Sub"));
}

TEST_F(ModelTest, SpecialFolderAssignmentMovesTheFlag)
{
    auto c = MailAccountsController::sharedController();
    auto a = c->addNewAccount(imapAccount("Work", "me", "example.org", 61));
    auto &first = mailboxes->add("imap://me@example.org/Sent", 61, kMailboxSent);
    // The uid is copied at once, so that the checks do not depend on the reference after another
    // row has been added.
    qint64 firstUid = first.uid;
    qint64 secondUid = mailboxes->add("imap://me@example.org/Sent Items", 61).uid;
    int announced = 0;
    ScopedObserver obs(kAccountSessionDidModifySQLMailboxesForAccount, nullptr,
                       [&](const Notification &) { ++announced; });
    auto s = sessions->sessions.value(a->urlString());
    a->setSpecialFolder("Sent", "imap://me@example.org/Sent Items");
    ASSERT_EQ(s->commands.last(), "cfifneeded 203");
    // An empty result stands for success. The change of the flags is checked only after this
    // answer and after the events have been processed.
    s->completions.last()({});
    QCoreApplication::processEvents();
    // The flag moves: the old folder loses it and the new one gains it, so the account does not
    // end up with two folders for sent mail. Two rows change, but there is only one announcement.
    EXPECT_EQ(mailboxes->mailboxWithUID(firstUid)->flags & kMailboxSent, 0u);
    EXPECT_EQ(mailboxes->mailboxWithUID(secondUid)->flags & kMailboxSent, quint32(kMailboxSent));
    EXPECT_EQ(a->mailboxForSpecialFolder("Sent"), "imap://me@example.org/Sent Items");
    // The way back from URL to folder kind accepts the scheme in capitals, unlike
    // accountMatchingURL.
    EXPECT_EQ(a->specialFolderForMailboxURL("IMAP://me@example.org/Sent Items"), "Sent");
    EXPECT_EQ(announced, 1);

    // The former folder for sent mail takes on another role. It must gain the new one without
    // getting its old flag back.
    a->setSpecialFolder("Archive", "imap://me@example.org/Sent");
    s->completions.last()({});
    EXPECT_EQ(a->mailboxForSpecialFolder("Archive"), "imap://me@example.org/Sent");
    EXPECT_EQ(mailboxes->mailboxWithUID(firstUid)->flags & kMailboxSent, 0u);
}

TEST_F(ModelTest, MailboxRefreshNotificationSelectsAccounts)
{
    auto c = MailAccountsController::sharedController();
    auto a = c->addNewAccount(imapAccount("Work", "me", "example.org", 71));
    auto s = sessions->sessions.value(a->urlString());
    auto local = sessions->sessions.value("local://Local%20Folders/");
    ASSERT_TRUE(local);
    auto count = [](const std::shared_ptr<FakeSession> &x) { return x->commands.count("umbxs"); };
    // Later counts are compared with these, so commands the sessions received while the accounts
    // were set up do not matter.
    int a0 = count(s), l0 = count(local);
    // Posted without a sender, so the ID in the user info selects the account: -1 is the local
    // one, and the IMAP session must stay idle.
    NotificationCenter::defaultCenter().post(kMailAccountSynchronizeMailMailboxesWithServerNotification, nullptr,
                                             {{"accountID", -1}});
    EXPECT_EQ(count(s), a0);
    EXPECT_EQ(count(local), l0 + 1);
    // Here the sender itself is the account, and only that one is refreshed.
    NotificationCenter::defaultCenter().post(kMailAccountSynchronizeMailMailboxesWithServerNotification, a.get());
    EXPECT_EQ(count(s), a0 + 1);
    EXPECT_EQ(count(local), l0 + 1);
    // Neither a sender nor an ID is given, which means all accounts, so both counts go up by one.
    NotificationCenter::defaultCenter().post(kMailAccountSynchronizeMailMailboxesWithServerNotification, nullptr);
    EXPECT_EQ(count(s), a0 + 2);
    EXPECT_EQ(count(local), l0 + 2);
    // As the sessions post it: the account named by its URL.
    NotificationCenter::defaultCenter().post(kMailAccountSynchronizeMailMailboxesWithServerNotification, nullptr,
                                             {{"MailAccount", a->urlString()}});
    EXPECT_EQ(count(s), a0 + 3);
    EXPECT_EQ(count(local), l0 + 2);
}

} // namespace
