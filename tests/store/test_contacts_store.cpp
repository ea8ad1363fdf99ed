/*
 * Exercises the contacts store against real folders of vCard files. Most tests write through one
 * store and then open a second on the same folder, so what they compare has been through the files
 * and not just through memory. Others hand-write cards to see which are accepted, reported or kept
 * word for word. People and groups are records of one kind, told apart by `isGroup`, and refer to
 * one another by uid. Changes reach the disk at once through `save` and `addSender`, or are
 * collected with `stage` and written by `saveChanges`.
 */
#include "app/CompositionRoot.h"
#include "core/ContactsStore.h"
#include "support/FileBytes.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;

TEST(ContactsStore, AddFindByAddressAndReloadFromFiles)
{
    QTemporaryDir dir;
    // Declared outside the block because the first store is gone by the time the second one is
    // compared with it.
    QString uid;
    {
        ContactsStore store(dir.path());
        ContactRecord person;
        person.firstName = QStringLiteral("Ada");
        person.lastName = QStringLiteral("Lovelace; Byron"); // a separator inside a value
        person.formattedName = QStringLiteral("Ada Lovelace");
        person.emails << ContactRecord::Email{QStringLiteral("Ada@Example.org"), QStringLiteral("work")};
        // The length is given explicitly, and the bytes include a line break, which must come back
        // unchanged from a file made of lines.
        person.photo = QByteArray("\x89PNG\r\n", 6);
        person.photoMimeType = QStringLiteral("image/png");
        uid = store.save(person);
        ASSERT_FALSE(uid.isEmpty());
        EXPECT_EQ(store.peopleWithEmail(QStringLiteral("ada@example.ORG")).size(), 1);
    }
    // A new store reads the same person back from its file.
    ContactsStore again(dir.path());
    EXPECT_TRUE(again.loadProblems().isEmpty());
    ContactRecord found;
    // The null last name is not compared; the address and the first name decide, both without
    // regard to case.
    ASSERT_TRUE(again.findPerson(QStringLiteral("ADA@example.org"), QStringLiteral("ada"), QString(), &found));
    EXPECT_EQ(found.uid, uid);
    EXPECT_EQ(found.lastName, QStringLiteral("Lovelace; Byron"));
    EXPECT_EQ(found.photo, QByteArray("\x89PNG\r\n", 6));
    EXPECT_EQ(found.photoMimeType, QStringLiteral("image/png"));
    // The address alone is not enough when a first name is given and differs.
    EXPECT_FALSE(again.findPerson(QStringLiteral("ada@example.org"), QStringLiteral("Grace"), QString(), nullptr));
    // With nothing to search for, nobody is found, rather than the first person at hand.
    EXPECT_FALSE(again.findPerson(QString(), QString(), QString(), nullptr));
}

// Contacts saved on a full disk (a small tmpfs over the contacts folder, in a private mount
// namespace): a changed person and a new sender fail with the file and the disk's reason; the
// person's file keeps its last contents, the store in memory keeps the last saved values, and no
// file is left cut or beside them; once there is room the change is saved.
TEST(ContactsStore, SavesOnAFullDiskFailWithTheReasonAndKeepTheFiles)
{
    QTemporaryDir dir;
    // The body reports by number because gtest's ASSERT macros cannot be used in a function that
    // returns a value. The message at the end explains each number.
    const int code = tbvtest::runOnSmallDisk(dir.path(), "64k", [&] {
        ContactsStore store(dir.path());
        ContactRecord person;
        person.formattedName = QStringLiteral("Ada Lovelace");
        person.emails << ContactRecord::Email{QStringLiteral("ada@example.org"), QStringLiteral("work")};
        person.uid = store.save(person);
        if (person.uid.isEmpty())
            return 10;
        // Listed before the filler exists, so the first entry is Ada's file. Hidden files are
        // included so that a leftover temporary file could not go unnoticed.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        const QByteArray before = readFileBytes(dir.filePath(files.value(0)));
        const QString filler = tbvtest::fillDisk(dir.path());

        ContactRecord changed = person;
        changed.formattedName = QStringLiteral("Ada King");
        // The photo is large enough to need new room but small enough to fit the 64k disk once the
        // filler is gone.
        changed.photo = QByteArray(24 * 1024, 'p');
        changed.photoMimeType = QStringLiteral("image/png");
        QString error;
        if (!store.save(changed, &error).isEmpty())
            return 11; // reported as saved on a full disk
        if (!error.contains(QLatin1String("No space left on device")) || !error.contains(dir.path()))
            return 12;
        // Cleared so that the next check cannot pass on the text left by the first failure.
        error.clear();
        if (!store.addSender(QStringLiteral("bob@example.org"), QStringLiteral("Bob"), QString(), &error).isEmpty()
            || !error.contains(QLatin1String("No space left on device")))
            return 13;
        if (readFileBytes(dir.filePath(files.value(0))) != before
            || QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() != 2)
            return 14;
        ContactRecord kept;
        // A failed save must not leave the new name in memory, where later readers would take it
        // for saved.
        if (!store.record(person.uid, &kept) || kept.formattedName != person.formattedName)
            return 15;
        QFile::remove(filler);
        // The name is read through a newly opened store, so it comes from the file. value(0)
        // yields an empty record if there are no people, and the comparison then fails without a
        // crash.
        if (store.save(changed).isEmpty() || ContactsStore(dir.path()).people().value(0).formattedName != changed.formattedName)
            return 16;
        return 0;
    });
    // The machine may not allow the mount, which says nothing about the store, so the test is
    // skipped.
    if (code == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted";
    EXPECT_EQ(code, 0) << "10: first save failed, 11: a full disk reported as saved, 12/13: no file or reason "
                          "named, 14: a file changed, cut or left beside, 15: the store took the unsaved values, "
                          "16: not saved once there was room";
}

TEST(ContactsStore, SendersJoinTheTamblevorMailGroupOnce)
{
    QTemporaryDir dir;
    ContactsStore store(dir.path());
    // Adding the first sender also creates the group, and the returned uid is the person's, not
    // the group's.
    const QString a = store.addSender(QStringLiteral("bob@example.org"), QStringLiteral("Bob"), QStringLiteral("Stone"));
    const QString b = store.addSender(QStringLiteral("eve@example.org"), QString(), QString());
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    // The same sender again (names equal ignoring case) adds nothing.
    EXPECT_EQ(store.addSender(QStringLiteral("BOB@example.org"), QStringLiteral("bob"), QStringLiteral("stone")), a);

    ContactRecord group;
    ASSERT_TRUE(store.findGroupNamed(QStringLiteral("Tamblevor Mail"), &group));
    // People and groups are counted apart: three records exist, but the group is not among the two
    // people.
    EXPECT_EQ(store.groups().size(), 1);
    EXPECT_EQ(store.people().size(), 2);
    QStringList members;
    for (const auto &m : store.membersOfGroup(group.uid))
        members << m.uid;
    // The list compares in order, so members come back in the order in which they were added.
    EXPECT_EQ(members, (QStringList{a, b}));
    ASSERT_EQ(store.groupsOfPerson(a).size(), 1);

    // Membership survives a reload; removing a person takes it out of the group.
    ContactsStore again(dir.path());
    ASSERT_EQ(again.membersOfGroup(group.uid).size(), 2);
    ASSERT_TRUE(again.remove(a));
    // Opened after the removal, so it shows that the group's file was updated too and not just the
    // memory of `again`.
    ContactsStore third(dir.path());
    ASSERT_EQ(third.membersOfGroup(group.uid).size(), 1);
    EXPECT_EQ(third.membersOfGroup(group.uid).first().uid, b);
}

TEST(ContactsStore, CorruptFilesAreSkippedAndReported)
{
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("good.vcf")),
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nFN:Good\r\nEMAIL:go\r\n od@example.org\r\nEND:VCARD\r\n");
    // This card has no END line. The next one lacks VERSION, and the one after has a photo whose
    // data is not valid base64.
    writeTestFile(dir.filePath(QStringLiteral("truncated.vcf")), "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Half");
    writeTestFile(dir.filePath(QStringLiteral("noversion.vcf")), "BEGIN:VCARD\r\nFN:X\r\nEND:VCARD\r\n");
    writeTestFile(dir.filePath(QStringLiteral("badphoto.vcf")),
              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:P\r\nPHOTO:data:image/png;base64,@@@\r\nEND:VCARD\r\n");
    // The length is needed because the data contains a zero byte, at which a plain string would
    // end.
    writeTestFile(dir.filePath(QStringLiteral("binary.vcf")), QByteArray("\xff\xfe\x00\x01", 4));
    // A file with two cards is refused as a whole, so neither A nor B appears among the people.
    writeTestFile(dir.filePath(QStringLiteral("two.vcf")),
              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nFN:B\r\nEND:VCARD\r\n");

    ContactsStore store(dir.path());
    ASSERT_EQ(store.people().size(), 1);
    // The folded e-mail line was unfolded.
    EXPECT_EQ(store.peopleWithEmail(QStringLiteral("good@example.org")).size(), 1);
    const QStringList problems = store.loadProblems();
    // One problem per bad file; the loop then checks that each file is named exactly once.
    ASSERT_EQ(problems.size(), 5) << problems.join(u'\n').toStdString();
    for (const char *name : {"truncated.vcf", "noversion.vcf", "badphoto.vcf", "binary.vcf", "two.vcf"})
        EXPECT_EQ(problems.filter(QString::fromLatin1(name)).size(), 1) << name;
    // A skipped file is left as it was.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("truncated.vcf"))));
}

TEST(ContactsStore, UnknownPropertiesSurviveARewriteAndUidsNeverNameFiles)
{
    QTemporaryDir dir;
    // The card uses bare line feeds, which are accepted on reading; the rewrite below ends its
    // lines with CR LF. Its UID looks like a path on purpose.
    writeTestFile(dir.filePath(QStringLiteral("a.vcf")),
              "BEGIN:VCARD\nVERSION:4.0\nUID:../../escape\nFN:Ann\nTEL;TYPE=cell:+1 555\nEND:VCARD\n");
    ContactsStore store(dir.path());
    ContactRecord ann;
    ASSERT_TRUE(store.record(QStringLiteral("../../escape"), &ann));
    ann.emails << ContactRecord::Email{QStringLiteral("ann@example.org"), QString()};
    ASSERT_EQ(store.save(ann), ann.uid);
    // The record goes back to the file it was read from. The name is not derived from the UID,
    // which would lead out of the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.vcf")});
    QFile f(dir.filePath(QStringLiteral("a.vcf")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The parameter and the value of the phone line come through the rewrite exactly as they were.
    EXPECT_TRUE(text.contains("TEL;TYPE=cell:+1 555\r\n"));
    EXPECT_TRUE(text.contains("EMAIL:ann@example.org\r\n"));

    // A new record whose UID looks like a path is still written inside the folder.
    ContactRecord odd;
    odd.uid = QStringLiteral("../outside");
    odd.formattedName = QStringLiteral("Odd");
    ASSERT_FALSE(store.save(odd).isEmpty());
    // The second file is counted inside the folder, so the "../" in the UID had no effect on where
    // it went.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// A birthday or kind we cannot read is kept as written, in either order beside one we can, and the
// one we can read survives every rewrite.
TEST(ContactsStore, AnUnreadableValueNeverWipesTheReadableOneBesideIt)
{
    // `first` is the value that cannot be read, such as a date with five digits, and `second` the
    // one that can.
    const struct {
        QByteArray first, second;
    } cases[] = {{"BDAY:19100", "BDAY:19800214"}, {"KIND:grou/p", "KIND:group"}};
    for (const auto &c : cases) {
        for (const bool unreadableFirst : {true, false}) {
            const QByteArray lines = unreadableFirst ? c.first + "\r\n" + c.second : c.second + "\r\n" + c.first;
            QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\n" + lines + "\r\nEND:VCARD\r\n";
            // The second round parses what toVCard wrote in the first, so the checks cover a
            // rewritten card as well as the original.
            for (int write = 0; write < 2; ++write) {
                ContactRecord ann;
                QString error;
                ASSERT_TRUE(ContactsStore::parseVCard(card, &ann, &error)) << error.toStdString();
                if (c.second.startsWith("BDAY"))
                    EXPECT_EQ(ann.birthday, QDate(1980, 2, 14)) << lines.constData() << ", written " << write;
                else
                    EXPECT_TRUE(ann.isGroup) << lines.constData() << ", written " << write;
                // Equality with a one-line list also shows that the unreadable line is not doubled
                // by the rewrite and that the readable one is not kept there as a second copy.
                EXPECT_EQ(ann.otherLines, QStringList{QString::fromLatin1(c.first)});
                card = ContactsStore::toVCard(ann);
            }
        }
    }
}

TEST(ContactsStore, ShowingIsNotAvailableWithoutAContactsWindow)
{
    QTemporaryDir dir;
    ContactsStore store(dir.path());
    const QString uid = store.addSender(QStringLiteral("x@example.org"), QString(), QString());
    ContactsShowResult r = store.show(uid);
    EXPECT_FALSE(r.shown);
    EXPECT_TRUE(r.error.contains(QStringLiteral("not available")));
    app::RootOptions options;
    options.openDatabases = false;
    options.lastLayer = app::Layer::Platform;
    // Stands in for a contacts window and always reports success, so the result shows whether the
    // call got here.
    options.overrides.contactsShow = [](const ContactRecord &) { return ContactsShowResult{true, QString()}; };
    {
        // The store is older than the root, so `show` must look up its handler at the time of the
        // call. When the block ends the root is destroyed and the handler goes with it, as the
        // last check confirms.
        app::CompositionRoot root(options);
        ASSERT_TRUE(root.start());
        EXPECT_TRUE(store.show(uid).shown);
    }
    EXPECT_FALSE(store.show(uid).shown);
}

TEST(ContactsStore, PersonFieldsSearchesGroupsInGroupsAndStagedChanges)
{
    QTemporaryDir dir;
    ContactsStore store(dir.path());
    // The values are picked to strain the format: a semicolon in the organization, which vCard
    // also uses to separate the department, line breaks in the note and the street, and a label
    // with a space in it.
    ContactRecord p;
    p.firstName = QStringLiteral("Ed");
    p.middleName = QStringLiteral("M.");
    p.lastName = QStringLiteral("Dora");
    p.formattedName = QStringLiteral("Ed Dora");
    p.jobTitle = QStringLiteral("Editor");
    p.organization = QStringLiteral("Acme; Inc");
    p.department = QStringLiteral("Mail");
    p.note = QStringLiteral("two\nlines");
    p.birthday = QDate(1970, 2, 3);
    p.emails << ContactRecord::Email{QStringLiteral("ed@x.example"), QStringLiteral("preferred")};
    p.phones << ContactRecord::Labelled{QStringLiteral("home fax"), QStringLiteral("555-2")};
    p.urls << ContactRecord::Labelled{QStringLiteral("work"), QStringLiteral("https://x.example/")};
    p.aimNames << ContactRecord::Labelled{QStringLiteral("home"), QStringLiteral("eddy")};
    p.addresses << ContactRecord::Address{QStringLiteral("home"), QStringLiteral("1 Road\n2nd floor"),
                                          QStringLiteral("Town"), QString(), QStringLiteral("12345"),
                                          QStringLiteral("Land")};
    // Staging returns a uid at once, so records can be linked into groups before any of them is
    // written.
    const QString uid = store.stage(p);
    ContactRecord top, sub;
    top.isGroup = sub.isGroup = true;
    top.formattedName = QStringLiteral("Top");
    sub.formattedName = QStringLiteral("Sub");
    const QString topUid = store.stage(top);
    const QString subUid = store.stage(sub);
    // Builds a chain: Top contains Sub and Sub contains the person. A group is refused as a member
    // of itself.
    EXPECT_TRUE(store.stageMember(topUid, subUid));
    EXPECT_TRUE(store.stageMember(subUid, uid));
    EXPECT_FALSE(store.stageMember(topUid, topUid));

    // Readers see staged changes; nothing is on disk until they are saved.
    EXPECT_TRUE(store.hasUnsavedChanges());
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.vcf")}).isEmpty());
    // All criteria must hold for the same person. The third value, where given, is the label the
    // address must have.
    const QList<ContactCriterion> both{{QStringLiteral("first"), QStringLiteral("ed"), {}},
                                       {QStringLiteral("email"), QStringLiteral("ED@x.example"), QStringLiteral("preferred")}};
    EXPECT_EQ(store.search(both).size(), 1);
    EXPECT_TRUE(store.search({{QStringLiteral("first"), QStringLiteral("ed"), {}},
                              {QStringLiteral("last"), QStringLiteral("Other"), {}}}).isEmpty());
    // The address matches but its label is "preferred", not "work", so nothing is found.
    EXPECT_TRUE(store.search({{QStringLiteral("email"), QStringLiteral("ed@x.example"), QStringLiteral("work")}}).isEmpty());
    ASSERT_TRUE(store.saveChanges());
    EXPECT_FALSE(store.hasUnsavedChanges());
    // One file for each staged record: the person and the two groups.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.vcf")}).size(), 3);

    ContactsStore again(dir.path());
    ContactRecord r;
    ASSERT_TRUE(again.record(uid, &r));
    EXPECT_EQ(r.middleName, p.middleName);
    EXPECT_EQ(r.jobTitle, p.jobTitle);
    EXPECT_EQ(r.organization, p.organization);
    EXPECT_EQ(r.department, p.department);
    EXPECT_EQ(r.note, p.note);
    EXPECT_EQ(r.birthday, p.birthday);
    // Whole lists are compared, so the labels must survive along with the values.
    EXPECT_EQ(r.phones, p.phones);
    EXPECT_EQ(r.urls, p.urls);
    EXPECT_EQ(r.aimNames, p.aimNames);
    EXPECT_EQ(r.addresses, p.addresses);
    // A group inside a group is listed by subgroupsOfGroup, and the person is found one level
    // down, as a member of Sub.
    ASSERT_EQ(again.subgroupsOfGroup(topUid).size(), 1);
    EXPECT_EQ(again.subgroupsOfGroup(topUid).first().formattedName, QStringLiteral("Sub"));
    EXPECT_EQ(again.membersOfGroup(subUid).first().uid, uid);
}
