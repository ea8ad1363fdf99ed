// The earlier product's import driver and `tbvtool kerrowpost list/import` over the fixture home:
// exactly the expected entries, messages and contacts where they belong, nothing added twice,
// nothing under the home changed, and no stored password anywhere in what the import leaves.
#include "KrTestSupport.h"
#include "core/ContactsStore.h"
#include "importers/kerrowpost/KerrowpostImportDriver.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;

namespace {

// Each test here builds its own home, so a change made by one could not affect the next. The
// folder disappears with the object.
struct Home {
    QTemporaryDir dir;
    Home() { krtest::makeFixtures(dir.path()); }
    QString home() const { return dir.path() + QStringLiteral("/home"); }
};

// Flattens users and entries in the order the driver lists them, so comparing the result checks
// the order too. Address books have no mail account name, and their lines end with the bar.
QStringList entryLines(const QList<KrImportUser> &users)
{
    QStringList out;
    for (const auto &u : users)
        for (const auto &e : u.entries)
            out << u.userName + QLatin1Char('|') + e.accountName + QLatin1Char('|') + e.mailAccountName;
    return out;
}

// A missing group is recorded as a failure, but the test goes on with a blank record, so the
// membership checks after it may fail as well.
ContactRecord groupNamed(ContactsStore &store, const QString &name)
{
    ContactRecord g;
    EXPECT_TRUE(store.findGroupNamed(name, &g)) << name.toStdString();
    return g;
}

} // namespace

TEST(KrImport, ListsEntriesAndLeavesOutTheDamagedUser)
{
    Home h;
    // Taken before the driver exists, so the comparison at the end covers its construction as well
    // as the listing.
    const QByteArray before = krtest::treeHash(h.home());
    KerrowpostImportDriver driver(h.home());
    ASSERT_TRUE(driver.isValid());
    const QList<KrImportUser> users = driver.listUsers();
    EXPECT_EQ(entryLines(users), (QStringList{
                                     QStringLiteral("Ann|Address Book: Main|"),
                                     QStringLiteral("Ann|Personal Folders|Ann - Personal Folders"),
                                     QStringLiteral("Ann|Main Account|Ann - Main Account"),
                                     QStringLiteral("Ann|Work|Ann - Work"),
                                     QStringLiteral("Bob|Address Book: Bob's book|"),
                                     QStringLiteral("Bob|Main Account|Bob - Main Account"),
                                 }));
    // Asserted because first() needs an entry. Carl's damage costs only his own entries: Ann and
    // Bob are still listed in full, and he appears only here.
    ASSERT_EQ(driver.problems().size(), 1);
    // The user, the preference file the damaged item came from, and why.
    EXPECT_TRUE(driver.problems().first().startsWith(QStringLiteral("user Carl (")) &&
                driver.problems().first().contains(QStringLiteral("/Carl/Preferences/KR Pro Networker Prefs): damaged data")))
        << driver.problems().first().toStdString();

    // The indexes follow the order checked above: for Ann 0 is the address book, 1 the personal
    // folders and 3 the Work account. Adding an entry to the fixture shifts them.
    const KrImportEntry &personal = users[0].entries[1];
    EXPECT_EQ(personal.accountType, 103);
    // The destination is the common import folder followed by the mail account name, which already
    // carries the user's name; equally named accounts of two users therefore stay apart.
    EXPECT_EQ(KerrowpostImportDriver::destinationFor(personal), QStringLiteral("Kerrowpost Imports/Ann - Personal Folders"));
    const KrImportEntry &work = users[0].entries[3];
    EXPECT_EQ(work.userName, QStringLiteral("ann.work"));
    EXPECT_EQ(work.serverAddress, QStringLiteral("pop.work.example"));
    EXPECT_TRUE(work.messageDirPath.endsWith(QStringLiteral("Message Store/KR SubAccounts/1")));
    EXPECT_TRUE(users[1].entries[1].messageDirPath.isEmpty()); // Bob has no store
    EXPECT_EQ(users[0].entries[0].addressbookID, 1);
    EXPECT_EQ(krtest::treeHash(h.home()), before);
}

TEST(KrImport, MessagesAndContactsOnceEach)
{
    Home h;
    const QByteArray before = krtest::treeHash(h.home());
    QTemporaryDir out, contacts;
    KerrowpostImportDriver driver(h.home());
    const QList<KrImportUser> users = driver.listUsers();
    ASSERT_EQ(users.size(), 2);

    KRPFolderTarget target(out.path());
    // The result is the number of messages imported. Personal folders go below their own
    // destination, while the Work account's message lands in the shared "Kerrowpost Inbox", though
    // both runs use one target.
    EXPECT_EQ(driver.importMessages(users[0].entries[1], target, QString()), 1);
    EXPECT_TRUE(QDir(out.path() + QStringLiteral("/Kerrowpost Imports/Ann - Personal Folders/Projects")).exists());
    EXPECT_EQ(driver.importMessages(users[0].entries[3], target, QString()), 1);
    EXPECT_TRUE(QDir(out.path() + QStringLiteral("/Kerrowpost Inbox")).exists());

    ContactsStore store(contacts.path());
    // The result counts the contacts handled, not the cards added: the repeated run below gives 4
    // again although it adds no file.
    EXPECT_EQ(driver.importContacts(QStringLiteral("Ann"), users[0].entries[0], store), 4);
    EXPECT_EQ(driver.importContacts(QStringLiteral("Bob"), users[1].entries[0], store), 1);
    // Counted once both address books are in, as the mark the second run is measured against.
    const int files = int(QDir(contacts.path()).entryList(QDir::Files).size());

    QStringList people;
    for (const auto &p : store.people())
        people << p.formattedName;
    // Sorted because the store's own order is not under test.
    people.sort();
    EXPECT_EQ(people, (QStringList{QStringLiteral("Jane Roé"), QStringLiteral("Max Mustermann"), QStringLiteral("Olga"),
                                   QStringLiteral("Sales Team")}));
    ContactRecord jane;
    // Found by address alone, the other two criteria being left empty. Asserted because the lines
    // and the uid of this record are used further down.
    ASSERT_TRUE(store.findPerson(QStringLiteral("jane@example.com"), QString(), QString(), &jane));
    EXPECT_TRUE(jane.otherLines.contains(QStringLiteral("BDAY:19800521")));
    // vCard's seven address fields are post office box, extended address, street, town, region,
    // postal code and country, so 42 is the box and the last three are empty. A lost semicolon
    // would move every later field.
    EXPECT_TRUE(jane.otherLines.contains(QStringLiteral("ADR:42;;1 Main St;Springfield;;;")));
    ContactRecord max;
    ASSERT_TRUE(store.findPerson(QStringLiteral("max@example.com"), QString(), QString(), &max));
    EXPECT_EQ(max.emails.size(), 2); // the same address in other letters is not repeated
    for (const QString &l : max.otherLines)
        EXPECT_FALSE(l.startsWith(QStringLiteral("BDAY"))); // seven digits are no birthday

    // Group names are built from the common prefix, the user, the entry and, for a group inside
    // the book, that group's name. They are how a later run can find its groups again, so a change
    // of wording would add a second set.
    const ContactRecord book = groupNamed(store, QStringLiteral("Kerrowpost Imports - Ann - Address Book: Main"));
    const ContactRecord friends = groupNamed(store, QStringLiteral("Kerrowpost Imports - Ann - Address Book: Main - Friends"));
    const ContactRecord user = groupNamed(store, QStringLiteral("Kerrowpost Imports - Ann"));
    // The user's group holds both the book's group and the Friends group, while people are members
    // of the book itself.
    EXPECT_TRUE(user.memberUids.contains(book.uid));
    EXPECT_TRUE(user.memberUids.contains(friends.uid));
    EXPECT_TRUE(book.memberUids.contains(jane.uid));
    EXPECT_EQ(store.membersOfGroup(friends.uid).size(), 2);

    // A second run finds everything in place.
    EXPECT_EQ(driver.importContacts(QStringLiteral("Ann"), users[0].entries[0], store), 4);
    EXPECT_EQ(int(QDir(contacts.path()).entryList(QDir::Files).size()), files);
    EXPECT_EQ(krtest::treeHash(h.home()), before);
}

TEST(KrImport, ToolLeavesNoPasswordAnywhere)
{
    Home h;
    const QByteArray before = krtest::treeHash(h.home());
    QTemporaryDir config, data, out, contacts;
    // Points the tool's configuration, data and home folders at temporary ones. Otherwise anything
    // it stored would land in the real home, outside the search at the end.
    const QMap<QString, QString> env{{QStringLiteral("XDG_CONFIG_HOME"), config.path()},
                                     {QStringLiteral("XDG_DATA_HOME"), data.path()},
                                     {QStringLiteral("HOME"), data.path()}};
    QByteArray printed;
    const ToolRun list = runTbvtool({QStringLiteral("kerrowpost"), QStringLiteral("list"), QStringLiteral("--home"), h.home()},
                                    QString(), 60000, env);
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("  sub\tWork\tAnn - Work\ttype 102\tuser ann.work")));
    // The damaged user is reported on the error stream while the exit status stays 0: leaving one
    // user out is not a failed listing.
    EXPECT_TRUE(list.err.contains(QStringLiteral("left out: user Carl")));
    // Both streams are kept, since a password could slip out in a message as easily as in a file.
    printed += (list.out + list.err).toUtf8();
    for (const char *entry : {"Main Account", "Address Book: Main", "Work"}) {
        // An address book goes into a contacts store and the accounts into a message folder, so
        // this flag picks both the option and its directory.
        const bool book = QByteArray(entry).startsWith("Address");
        const ToolRun r = runTbvtool({QStringLiteral("kerrowpost"), QStringLiteral("import"), QStringLiteral("--home"), h.home(),
                                      QStringLiteral("--user"), QStringLiteral("Ann"), QStringLiteral("--entry"),
                                      QLatin1String(entry), book ? QStringLiteral("--store") : QStringLiteral("--out"),
                                      book ? contacts.path() : out.path(), QStringLiteral("--status-folder"), data.path()},
                                     QString(), 60000, env);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        printed += (r.out + r.err).toUtf8();
    }
    EXPECT_EQ(krtest::readFile(data.path() + QStringLiteral("/kr_import_status.txt")), "done");
    // Gathers what the tool printed and the contents of all four directories it was given, so one
    // search covers every place the import could leave a password.
    const QByteArray everything = printed + krtest::allBytes(config.path()) + krtest::allBytes(data.path())
        + krtest::allBytes(out.path()) + krtest::allBytes(contacts.path());
    EXPECT_EQ(krtest::fixturePasswordsIn(everything), QStringList());
    EXPECT_EQ(krtest::treeHash(h.home()), before);
}
