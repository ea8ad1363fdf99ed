// Keys name a server's port when it is not a standard one, and what an earlier build stored under
// the port-less key (messages.db's mailbox rows, the accounts' special folders, settings, rules)
// moves to the new key once, when the stored accounts load, on a fixture written in the old form.
#include "support/ModelStoreFixture.h"

#include "core/AccountTypes.h"
#include "database/SQLDatabase.h"
#include "database/MailboxKeys.h"
#include "database/SQLMailbox.h"
#include "filters/TBVRuleManager.h"
#include "models/PortlessKeys.h"
#include "models/ServerKeys.h"

using namespace tbv;

namespace {

// Checks how a server's key is made from scheme, user, host and port, and how stored data moves
// from the key without a port to the one with it. The first test works on plain values and
// records. The fixture tests write rows, settings and a rule in the old form, drop the shared
// controllers so that the next access loads the accounts again, and then compare what the database
// and the files hold. Rows are followed by their row number, which stays the same while their
// address changes.
TEST(ServerKeys, NameThePortWhenItIsNotAStandardOne)
{
    // Which port is standard depends on the scheme: 110 disappears from a pop key but stays in an
    // imap one. Port 0, meaning none was given, also yields the short key.
    const struct {
        const char *scheme;
        int port;
        const char *key;
    } cases[] = {
        {"imap", 0, "imap://me@h.example/"},          {"imap", 143, "imap://me@h.example/"},
        {"imap", 993, "imap://me@h.example/"},        {"imap", 10143, "imap://me@h.example:10143/"},
        {"imap", 110, "imap://me@h.example:110/"},    {"pop", 110, "pop://me@h.example/"},
        {"pop", 995, "pop://me@h.example/"},          {"pop", 1110, "pop://me@h.example:1110/"},
        {"smtp", 25, "smtp://me@h.example/"},         {"smtp", 465, "smtp://me@h.example/"},
        {"smtp", 587, "smtp://me@h.example/"},        {"smtp", 2525, "smtp://me@h.example:2525/"},
    };
    for (const auto &c : cases) {
        const QString key = serverKey(QString::fromLatin1(c.scheme), QStringLiteral("me"), QStringLiteral("h.example"), c.port);
        EXPECT_EQ(key, QString::fromLatin1(c.key)) << c.scheme << " " << c.port;
        // Stripping gives the same short key whether or not the key had a port, so the old key can
        // be worked out from the new one alone.
        EXPECT_EQ(portlessServerKey(key), QStringLiteral("%1://me@h.example/").arg(QLatin1String(c.scheme)));
    }
    // The records' own keys.
    MailAccount a;
    a.setAccountType(kAccountTypeIMAP);
    // The @ inside the user name is escaped as %40, which leaves the one before the host as the
    // only separator.
    a.setUsername(QStringLiteral("me@example.org"));
    a.setServerAddress(QStringLiteral("h.example"));
    a.setServerPort(10143);
    EXPECT_EQ(a.urlString(), QStringLiteral("imap://me%40example.org@h.example:10143/"));
    // The same record changes its key with its port, so the key is not fixed when it is first
    // asked for.
    a.setServerPort(993);
    EXPECT_EQ(a.urlString(), QStringLiteral("imap://me%40example.org@h.example/"));
    const auto twenty = SMTPServer::smtpServerWithUsername("me", std::nullopt, "h.example", 2525, std::nullopt,
                                                           std::nullopt, std::nullopt, false);
    const auto standard = SMTPServer::smtpServerWithUsername("me", std::nullopt, "h.example", 587, std::nullopt,
                                                             std::nullopt, std::nullopt, false);
    EXPECT_EQ(twenty->urlString(), QStringLiteral("smtp://me@h.example:2525/"));
    EXPECT_EQ(standard->urlString(), QStringLiteral("smtp://me@h.example/"));
}

class PortlessKeys : public ModelStoreTest {
protected:
    // Wraps a record in the pair of class name and dictionary in which the defaults hold each
    // account.
    static QVariantMap stored(const char *cls, const QVariantMap &dictionary)
    {
        return {{QStringLiteral("objectClass"), QString::fromLatin1(cls)}, {QStringLiteral("objectDictionary"), dictionary}};
    }
    // User and host are the same on each call, so two accounts built here differ in their key by
    // port alone. The id must equal the account id given to createMailbox, as that number ties a
    // row to its account.
    static QVariantMap imap(int id, int port, const QString &sent)
    {
        return {{"name", QStringLiteral("Port %1").arg(port)}, {"accountType", kAccountTypeIMAP}, {"username", "me"},
                {"serverAddress", "twins.example"}, {"objectID", id}, {"serverPort", port}, {"secureConnectionType", kSecuritySSL},
                {"specialFolderAssignments", QVariantMap{{"Sent", sent}}}};
    }
    // Asks through the mailbox record, which may already have been read, whereas storedURLOfRow
    // looks at the stored rows themselves. A row without a record gives an empty string.
    QString urlOfRow(qint64 row)
    {
        const tbv::Ref<SQLMailbox> m = SQLMailbox::getObjectWithUID(row, db);
        return m ? m->url().toString() : QString();
    }
    QString storedURLOfRow(qint64 row)
    {
        for (const SQLMailbox::StoredRow &r : SQLMailbox::getAllStoredRows(db))
            if (r.uid == row)
                return r.url;
        return {};
    }
    // The destination appears twice, once quoted inside the predicate's text and once as the
    // action's own value, so a move has to rewrite both.
    static QVariantMap moveRule(const QString &destination)
    {
        return {{RuleKey::name, QStringLiteral("File it")},
                {RuleKey::active, true},
                {RuleKey::predicate, QStringLiteral("sqlMailbox.url == \"%1\"").arg(destination)},
                {RuleKey::actions, QVariantList{QVariantMap{{"action", "moveTo"}, {"destination", destination}}}}};
    }
};

// The old form: two accounts that differ only in port (10993, 10992) and one on the standard port
// of another user, all with port-less keys in the store, their special folders, a setting and a
// rule; each account's rows move to its own key, the shared settings to the first account's, and a
// second load finds nothing more to move.
TEST_F(PortlessKeys, StoredPortlessKeysMoveToTheKeysOfTheirAccountsOnce)
{
    // One old key stands for both the first and the second account, so the key alone cannot tell
    // whose data it names.
    const QString old = QStringLiteral("imap://me@twins.example/");
    const QString first = QStringLiteral("imap://me@twins.example:10993/");
    const QString second = QStringLiteral("imap://me@twins.example:10992/");
    const QString plain = QStringLiteral("imap://other@twins.example/");
    // Rows as the old build left them: each under the key of the account that made it.
    const qint64 inbox = SQLMailbox::createMailbox(UrlString(old + "INBOX"), 7101, 0, db)->uid();
    // Shares its key prefix with the row above but belongs to account 7102, which is what sends it
    // to port 10992 and not 10993. The id 7199 two lines below matches no stored account.
    const qint64 work = SQLMailbox::createMailbox(UrlString(old + "Work"), 7102, 0, db)->uid();
    const qint64 standard = SQLMailbox::createMailbox(UrlString(plain + "INBOX"), 7103, 0, db)->uid();
    const qint64 foreign = SQLMailbox::createMailbox(UrlString(old + "Elsewhere"), 7199, 0, db)->uid();
    QVariantMap other = imap(7103, 993, plain + "Sent");
    other.insert("username", "other");
    // The order matters: the account on port 10993 comes first and therefore receives the settings
    // that name no account.
    defaults->setObject(QStringLiteral("MailAccounts"),
                        QVariantList{stored("MailAccount", imap(7101, 10993, old + "Sent")),
                                     stored("MailAccount", imap(7102, 10992, old + "Sent Messages")),
                                     stored("MailAccount", other)});
    defaults->setObject(QStringLiteral("defaultTrashMailbox"), old + "Trash");
    // The old key occurs both as a map key and inside a nested list, next to an address that must
    // not change.
    defaults->setObject(QStringLiteral("LastMailboxes"), QVariantMap{{old + "INBOX", QVariantList{old + "Work", plain + "INBOX"}}});
    ASSERT_TRUE(defaults->synchronize());
    {
        // The block ends the use of this rule manager before the shared controllers are released.
        const auto rules = TBVRuleManager::ruleManager();
        rules->setRules({moveRule(old + "Archive")});
        ASSERT_TRUE(rules->saveToDisk());
    }
    // Without this the accounts would not be loaded again, and loading them is what starts the
    // move.
    releaseSharedControllers();

    const QList<MailAccountPtr> accounts = MailAccountsController::sharedController()->accounts();
    // At least three, because the list can also hold the local folders.
    ASSERT_GE(accounts.size(), 3);
    EXPECT_EQ(accounts[0]->urlString(), first);
    EXPECT_EQ(accounts[1]->urlString(), second);
    EXPECT_EQ(storedURLOfRow(inbox), first + "INBOX");
    EXPECT_EQ(storedURLOfRow(work), second + "Work");
    EXPECT_EQ(urlOfRow(work), second + "Work") << "a record already read follows its row";
    EXPECT_EQ(storedURLOfRow(standard), plain + "INBOX") << "a key without a port of its own stays";
    EXPECT_EQ(storedURLOfRow(foreign), old + "Elsewhere") << "rows of no loaded account stay";
    // The special folders follow the account that holds them, so equal old prefixes end up under
    // different ports.
    EXPECT_EQ(accounts[0]->mailboxForSpecialFolder(QStringLiteral("Sent")), first + "Sent");
    EXPECT_EQ(accounts[1]->mailboxForSpecialFolder(QStringLiteral("Sent")), second + "Sent Messages");
    EXPECT_EQ(accounts[2]->mailboxForSpecialFolder(QStringLiteral("Sent")), plain + "Sent");
    // Both accounts match by user and host; the port in the address decides for the second.
    EXPECT_EQ(MailAccountsController::sharedController()->accountMatchingURL(storedURLOfRow(work)), accounts[1]);

    // As the next run reads the files.
    UserDefaults reread(defaults->filePath());
    EXPECT_EQ(reread.string(QStringLiteral("defaultTrashMailbox")), first + "Trash");
    // Work lands under the first account here although its row went to the second, since a setting
    // carries no account id to go by.
    EXPECT_EQ(reread.dictionary(QStringLiteral("LastMailboxes")),
              (QVariantMap{{first + "INBOX", QVariantList{first + "Work", plain + "INBOX"}}}));
    QStringList sent;
    for (const QVariant &item : reread.array(QStringLiteral("MailAccounts")))
        sent << item.toMap().value("objectDictionary").toMap().value("specialFolderAssignments").toMap().value("Sent").toString();
    sent.removeAll(QString()); // the local folders
    EXPECT_EQ(sent, (QStringList{first + "Sent", second + "Sent Messages", plain + "Sent"}));
    // A manager of its own reads the rules instead of the shared one. Missing entries turn into
    // empty values, so the checks fail without a crash.
    const QVariantMap rule = TBVRuleManager().rules().value(0).toMap();
    EXPECT_EQ(rule.value(RuleKey::predicate).toString(), QStringLiteral("sqlMailbox.url == \"%1Archive\"").arg(first));
    EXPECT_EQ(rule.value(RuleKey::actions).toList().value(0).toMap().value("destination").toString(), first + "Archive");

    // Once: what was moved is not found again.
    releaseSharedControllers();
    const QList<MailAccountPtr> reloaded = MailAccountsController::sharedController()->accounts();
    // Called directly because the stored values would look the same after a needless second move;
    // only the report shows that nothing was done.
    const PortlessKeysReport again = movePortlessKeys({reloaded.begin(), reloaded.end()}, *defaults, {QStringLiteral("MailAccounts")});
    EXPECT_EQ(again.rowsMoved, 0);
    EXPECT_FALSE(again.recordsChanged);
    EXPECT_TRUE(again.problems.isEmpty());
    EXPECT_EQ(storedURLOfRow(inbox), first + "INBOX");
    EXPECT_EQ(reread.string(QStringLiteral("defaultTrashMailbox")), first + "Trash");
}

// A row whose new key another row already holds stays where it is rather than being merged blindly.
TEST_F(PortlessKeys, ARowWhoseNewKeyIsTakenStays)
{
    const QString old = QStringLiteral("imap://me@taken.example/");
    const QString now = QStringLiteral("imap://me@taken.example:2143/");
    // All three rows belong to account 7201, and only INBOX exists under both keys.
    const qint64 oldRow = SQLMailbox::createMailbox(UrlString(old + "INBOX"), 7201, 0, db)->uid();
    const qint64 newRow = SQLMailbox::createMailbox(UrlString(now + "INBOX"), 7201, 0, db)->uid();
    const qint64 movable = SQLMailbox::createMailbox(UrlString(old + "Drafts"), 7201, 0, db)->uid();
    // The result counts the rows moved: INBOX is passed over, Drafts still moves, which makes 1.
    EXPECT_EQ(moveAccountMailboxesToKey(7201, old, now, db), 1);
    EXPECT_EQ(storedURLOfRow(oldRow), old + "INBOX");
    EXPECT_EQ(storedURLOfRow(newRow), now + "INBOX");
    EXPECT_EQ(storedURLOfRow(movable), now + "Drafts");
}

} // namespace
