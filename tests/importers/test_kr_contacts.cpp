// The earlier product's contacts: the block file, the database with its selections, contact records,
// the older file's migration and the contact preferences. File inputs come from the fixture script or
// from header bytes written here from the published block layout.
#include "KrTestSupport.h"
#include "importers/kerrowpost/AddressBookDB.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrAddressBookItem.h"
#include "importers/kerrowpost/KrContactPreferences.h"
#include "importers/kerrowpost/KrNewPreferences.h"
#include "importers/kerrowpost/KrSchemaConverter.h"
#include "importers/kerrowpost/Recipient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using krtest::record;
using krtest::text;

namespace {

// Path of the users' folder below a home, with its leading slash, so it can be appended directly
// to Volume::home().
const char kUsers[] = "/Library/Application Support/Quennick/Kerrowpost Internet/Users";

// A temporary home mounted as the volume "V", so that "V:C:x" means home/C/x. The volume table is
// shared by the whole process and the destructor clears it completely, so keep one Volume alive at
// a time; tests that need several give each its own block.
struct Volume {
    QTemporaryDir dir;
    Volume(bool readOnly = false, bool fixtures = false)
    {
        // The script makes the "home" folder itself; without it an empty one is made. Either way
        // it exists before it is mounted.
        if (fixtures)
            krtest::makeFixtures(dir.path());
        else
            QDir().mkpath(dir.path() + QStringLiteral("/home"));
        Disk::VolumeTable::instance().mount("V", (dir.path() + QStringLiteral("/home")).toStdString(), readOnly);
        Disk::StandardFolders f;
        f.volume = "V";
        Disk::VolumeTable::instance().setStandardFolders(f);
    }
    // The body of a destructor runs before the members go, so the volume is unmounted while its
    // folder still exists.
    ~Volume() { Disk::VolumeTable::instance().unmountAll(); }
    QString home() const { return dir.path() + QStringLiteral("/home"); }
};

// The id must be in the store: Entry() gives null for one it does not have.
std::string keywords(const ABDiskStorage &s, long id) { return std::string(s.Entry(id)->keywords.data()); }

// Builds a contact record through the item class, so that its attributes get the flags and field
// sets of the schema. An attribute may be listed more than once to give it several values. The id
// 0 leaves the choice of an id to the database.
Data person(int32_t id, const std::vector<std::pair<long, std::string>> &values, int32_t book = 1, int32_t cls = 0)
{
    KrAddressBookItem item(cls, false);
    item.SetAddressBook(book);
    for (auto [attr, v] : values)
        item.AddValue(attr, v);
    Data r = item.Record();
    // XXX1 holds the id of the record, the number AddObject() returns and Entry() looks up.
    r.member(krCode("XXX1")) <<= id;
    return r;
}

// The 364 bytes that start a block, numbers in big-endian order: marker at 0, block length at 4,
// id at 8, size of the data at 360. The length covers the header too; the rest stays zero here.
QByteArray header(uint32_t marker, uint32_t length, uint32_t id, uint32_t dataSize)
{
    QByteArray h(364, '\0');
    qToBigEndian(marker, h.data());
    qToBigEndian(length, h.data() + 4);
    qToBigEndian(id, h.data() + 8);
    qToBigEndian(dataSize, h.data() + 360);
    return h;
}

// The first block of a file: 364 header bytes and 148 filler bytes make 512. It carries no data,
// and its marker spells "KRAB".
QByteArray fileHeaderBlock() { return header(0x4B524142, 512, 0, 0) + QByteArray(148, '\xff'); }

} // namespace

// Starts from an empty folder: first the bytes of a new file, then the block size chosen at a
// boundary, then the ids found on reopening.
TEST(KrContactFile, NewFileBlockSizesAndIds)
{
    Volume v;
    const Disk::File file("V:addressbook.dat");
    {
        // The inner block ends the store before the file is read back below.
        ABDiskStorage s(file, true);
        s.Open();
        ASSERT_TRUE(s.IsOpen());
    }
    const QByteArray bytes = krtest::readFile(v.home() + QStringLiteral("/addressbook.dat"));
    EXPECT_EQ(bytes, fileHeaderBlock());

    ABDiskStorage s(file, true);
    s.Open();
    ASSERT_TRUE(s.IsOpen());
    // NextID() is asked of the class and not of one store. It is 1 for a file without records.
    EXPECT_EQ(ABDiskStorage::NextID(), 1u);
    // A record of 531 bytes fits a 1024-byte block (129 spare bytes at least); 532 needs 1536.
    const struct {
        int32_t id;
        size_t pad;
        uint32_t block;
    } rows[] = {{40, 495, 1024}, {41, 496, 1536}};
    // The header counts toward the block: 364 + 531 + 129 is exactly 1024. One more data byte
    // makes 1025, which goes up to the next multiple of 512, 1536.
    for (const auto &row : rows) {
        Data r = record();
        r.member(krCode("XXX1")) <<= row.id;
        const std::string pad(row.pad, 'x');
        // Filler that sets the record's size to the byte; 495 characters give a record of 531
        // bytes, 496 one of 532.
        r.member(krCode("XXX7")) = ExternalizeBinary(pad.data(), pad.size(), krCode("TEXT"));
        EXPECT_EQ(s.AddObject(r), row.id);
        EXPECT_EQ(s.Entry(row.id)->blockLength, row.block) << r.size();
    }
    s.Close();
    ABDiskStorage again(file, false);
    again.Open();
    ASSERT_TRUE(again.IsOpen());
    // One above the highest id in the file, 41, though it holds just two records.
    EXPECT_EQ(ABDiskStorage::NextID(), 42u);
    Data got;
    EXPECT_TRUE(again.GetObject(41, got));
    EXPECT_FALSE(again.GetObject(43, got));
}

TEST(KrContactFile, DeleteMergesFreeNeighboursAndSummariesIndexWords)
{
    Volume v;
    const Disk::File file("V:addressbook.dat");
    ABDiskStorage s(file, true);
    s.Open();
    ASSERT_TRUE(s.IsOpen());
    uint32_t total = 0;
    for (int32_t id = 1; id <= 3; ++id) {
        Data r = person(id, {{12, "Name"}});
        ASSERT_EQ(s.AddObject(r), id);
        total += s.Entry(id)->blockLength;
    }
    // The order matters. After 1 and 3 are gone, two free blocks lie apart with 2 between them;
    // deleting 2 has to join it with the neighbour on both sides.
    s.DeleteObject(1);
    s.DeleteObject(3);
    s.DeleteObject(2);
    ASSERT_NE(s.Entry(1), nullptr);
    EXPECT_EQ(s.Entry(1)->marker, ABDiskStorage::kFreeMarker);
    // The joined block is as long as the three together and keeps the place of the first, so the
    // entries 2 and 3 are gone.
    EXPECT_EQ(s.Entry(1)->blockLength, total);
    EXPECT_EQ(s.Entry(2), nullptr);
    EXPECT_EQ(s.Entry(3), nullptr);
    s.Close();
    // Opening the file again shows that the chain of blocks is still sound after the merge.
    ABDiskStorage again(file, true);
    again.Open();
    EXPECT_TRUE(again.IsOpen());

    // Index flags 0x3: the whole value, then its words of four or more characters but the first.
    Data r = record();
    r.member(krCode("XXX1")) <<= int32_t(10);
    // The attribute is built by hand to choose its flags freely: XXX5 says how it is indexed, XXX6
    // which sort slot it fills, and XXX8 lists its values.
    Data attr = record();
    attr.member(krCode("XXX5")) <<= int32_t(3);
    attr.member(krCode("XXX6")) <<= int32_t(1);
    Data values = DataList(krCode("list"));
    values.append(text("Smith; John,Paul"));
    attr.member(krCode("XXX8")) = values;
    Data attrs = record();
    attrs.member(14) = attr;
    Data sorted = record();
    sorted.member(krCode("XXX6")) <<= int32_t(1);
    Data zed = DataList(krCode("list"));
    // The trailing spaces are there to be dropped: the sort value comes out as "zed", in small
    // letters.
    zed.append(text("Zed  "));
    sorted.member(krCode("XXX8")) = zed;
    attrs.member(12) = sorted;
    r.member(krCode("XXX4")) = attrs;
    ASSERT_EQ(again.AddObject(r), 10);
    // The whole value comes first, in small letters. Then follow "john" and "paul", which just
    // reach four characters; "smith" is the first word and is not repeated. Attribute 12 has no
    // index flags and adds nothing.
    EXPECT_EQ(keywords(again, 10), "\n\tsmith; john,paul\tjohn\tpaul");
    // The sort value is cut after 15 characters, so the "l" of "paul" is lost.
    for (const auto &slot : again.Entry(10)->sortValues)
        EXPECT_STREQ(slot.data(), "smith; john,pau"); // the later attribute (14) wins slot 1

    // The same attribute 12 alone, to show that its "zed" does reach the slots when no later
    // attribute replaces it.
    Data z = record();
    z.member(krCode("XXX1")) <<= int32_t(11);
    Data zattrs = record();
    zattrs.member(12) = sorted;
    z.member(krCode("XXX4")) = zattrs;
    ASSERT_EQ(again.AddObject(z), 11);
    for (const auto &slot : again.Entry(11)->sortValues)
        EXPECT_STREQ(slot.data(), "zed");

    // A filter on an empty list searches the whole file's live records.
    std::vector<long> ids;
    // Record 11 is live too but has no indexed word, so "john" finds record 10 alone.
    again.FilterSubSelection(ids, "john");
    EXPECT_EQ(ids, std::vector<long>{10});
}

// Writes small files by hand, each a first block and one record, and changes one thing at a time.
// A broken chain of blocks closes the whole store; a bad data size costs just its own record.
TEST(KrContactFile, DamagedChainsAndOversizedRecords)
{
    Volume v;
    const QString path = v.home() + QStringLiteral("/addressbook.dat");
    Data r = record();
    r.member(krCode("XXX1")) <<= int32_t(5);
    // One valid record with id 5, used wherever a row needs a body, so the rows differ in their
    // headers and lengths.
    const QByteArray body = QByteArray(r.data(), qsizetype(r.size()));
    const struct {
        const char *what;
        QByteArray bytes;
        // Whether the store counts as open after Open().
        bool open;
        // Whether the summary of record 5 is there. It can be, even when the store was refused.
        bool entry;
    } rows[] = {
        {"block of 600", fileHeaderBlock() + header(0xFAFAFAFA, 600, 5, uint32_t(body.size())) + body + QByteArray(600 - 364 - body.size(), '\xff'), false, true},
        {"first block not KRAB", header(0xFAFAFAFA, 512, 0, 0) + QByteArray(148, '\xff'), false, false},
        {"block past the end", fileHeaderBlock() + header(0xFAFAFAFA, 1024, 5, uint32_t(body.size())) + body, false, true},
        {"data larger than its block", fileHeaderBlock() + header(0xFAFAFAFA, 512, 5, 0x7FFFFFF0) + body + QByteArray(512 - 364 - body.size(), '\xff'), true, false},
        {"sound", fileHeaderBlock() + header(0xFAFAFAFA, 512, 5, uint32_t(body.size())) + body + QByteArray(512 - 364 - body.size(), '\xff'), true, true},
    };
    for (const auto &row : rows) {
        QFile f(path);
        // The rows share one path, so each must start from an empty file; bytes left from a longer
        // row would change the chain.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.bytes);
        f.close();
        ABDiskStorage s(Disk::File("V:addressbook.dat"), false);
        s.Open();
        EXPECT_EQ(s.IsOpen(), row.open) << row.what;
        EXPECT_EQ(s.Entry(5) != nullptr, row.entry) << row.what; // a closed store reads nothing
        Data got;
        // Reading the record takes both an open store and an entry.
        EXPECT_EQ(s.GetObject(5, got), row.open && row.entry) << row.what;
    }
}

// Works on a read-only volume with the script's file. The filters stay set from one step to the
// next, so the counts depend on the order of the calls.
TEST(KrContactDB, SelectionsOverTheFixtureFile)
{
    Volume v(true, true);
    const Disk::Directory contacts(std::string("V") + ":Library:Application Support:Quennick:Kerrowpost Internet:Users:Ann:Contacts");
    const QByteArray before = krtest::treeHash(v.home());
    AddressBookDB db(contacts);
    db.Open();
    ASSERT_TRUE(db.IsOpen());
    // The caller owns the selection; it is released before the database is closed.
    std::unique_ptr<AddressBookSelection> sel(db.GetNewSelection());
    EXPECT_EQ(sel->Count(), 0); // no filters

    sel->SetAddressBookFilter({1});
    EXPECT_EQ(sel->Count(), 4);
    EXPECT_EQ(sel->Ids(), (std::vector<long>{1, 2, 3, 4})); // the free block (id 9) is no contact
    EXPECT_EQ(db.Storage()->BodiesRead(), 0u);             // selections work from the summaries
    // Fetching the object reads the body of its record, the first one read, as the counter shows.
    const KrAddressBookItem jane(sel->GetObjectByIndex(0));
    EXPECT_EQ(jane.GetName(), "Jane Ro\x8e");
    EXPECT_EQ(db.Storage()->BodiesRead(), 1u);

    // An empty list lifts the limit to certain address books. It selects nothing by itself, as the
    // count of 0 at the start shows; the class filter set next does.
    sel->SetAddressBookFilter({});
    sel->SetObjectClassFilter(0);
    EXPECT_EQ(sel->Count(), 3); // persons from every address book
    // Narrows the three persons further, since the class filter is still on.
    sel->SetCategoryFilter(3);
    EXPECT_EQ(sel->Count(), 1);

    // Category 0 lifts the category filter, and the count returns to 3.
    sel->SetCategoryFilter(0);
    sel->SetSortOrder(1, 0);
    sel->SetSortOrder(1, 2); // same primary slot: the secondary stays
    EXPECT_EQ(sel->Count(), 3);
    EXPECT_EQ(sel->Ids().front(), 5); // "elsewhere" < "jane" < "max"

    sel.reset();
    db.Close();
    EXPECT_EQ(krtest::treeHash(v.home()), before);
}

// A selection is kept up to date while the database changes: at once for a deletion, or later when
// its notifications are suspended.
TEST(KrContactDB, ChangesReachSelections)
{
    Volume v;
    QDir().mkpath(v.home() + QStringLiteral("/C"));
    AddressBookDB db(Disk::Directory("V:C"));
    db.Open();
    ASSERT_TRUE(db.IsOpen());
    // The records go in with id 0 and get their ids from the database, so the test asks the
    // selection for the id to delete.
    for (int32_t i = 0; i < 2; ++i) {
        Data r = person(0, {{12, "P" + std::to_string(i)}});
        db.AddObject(r);
    }
    std::unique_ptr<AddressBookSelection> sel(db.GetNewSelection());
    sel->SetAddressBookFilter({1});
    ASSERT_EQ(sel->Count(), 2);
    const long first = sel->GetObjectID(0);
    db.DeleteObject(first);
    EXPECT_EQ(sel->Ids().size(), 1u); // at once, without a rebuild

    sel->SuspendNotifications();
    Data added = person(0, {{12, "New"}});
    db.AddObject(added);
    EXPECT_TRUE(sel->ResumeNotifications()); // held back, and the selection is to be rebuilt
    // One contact was left after the deletion, and the one added during the pause makes two.
    EXPECT_EQ(sel->Count(), 2);
    sel.reset();
    db.Close();
}

// Attributes used here: 12 and 14 are the parts of the name and 21 is the e-mail address.
TEST(KrContactItems, NamesAddressesAndRepairs)
{
    // With both parts the address reads "Name <address>"; if one is missing, the other stands
    // alone. A contact with just an address has an empty name.
    const struct {
        std::vector<std::pair<long, std::string>> values;
        std::string name, address;
    } rows[] = {
        {{{12, "Jane"}}, "Jane", "Jane"},
        {{{21, "a@b.example"}}, "", "a@b.example"},
        {{{12, "Jane"}, {14, "Roe"}, {21, "j@r.example"}}, "Jane Roe", "Jane Roe <j@r.example>"},
    };
    for (const auto &row : rows) {
        const KrAddressBookItem item(person(1, row.values));
        EXPECT_EQ(item.GetName(), row.name);
        EXPECT_EQ(item.GetEmailAddress(), row.address);
    }

    // An address found in attribute 20 moves to 21. As the contact has no name, the part before
    // the "@" is split at the dot into 12 and 14.
    KrAddressBookItem fix(person(1, {{20, "john.smith@example.com"}}));
    fix.FixNames();
    EXPECT_EQ(fix.GetValueAsString(21, 0), "john.smith@example.com");
    EXPECT_EQ(fix.CountValues(20), 0);
    EXPECT_EQ(fix.GetValueAsString(12, 0), "john");
    EXPECT_EQ(fix.GetValueAsString(14, 0), "smith");

    KrAddressBookItem dn(person(42, {{12, "X"}}));
    EXPECT_EQ(dn.GetDistinguishedName(), "oid=krp2.42");
    // The index -1 leaves the attribute without values, but the attribute itself stays in the
    // record.
    dn.DeleteValue(12, -1);
    EXPECT_EQ(dn.GetExistingAttributes(), std::vector<long>{12});
    EXPECT_EQ(dn.CountValues(12), 0);

    // An item that was not read from a record has no id yet, and asking for one throws an int; its
    // address book is -1.
    const KrAddressBookItem fresh(0, false);
    EXPECT_THROW(fresh.GetObjectID(), int);
    EXPECT_EQ(fresh.GetAddressBook(), -1);
}

TEST(KrContactMigration, OlderFileIsCopiedNeverChanged)
{
    // Read-only: the copy goes to a private folder; the source stays as it was.
    {
        Volume v(true, true);
        const QByteArray before = krtest::treeHash(v.home());
        const Disk::Directory bob("V:Documents:Kerrowpost Pro Data:Bob:Contacts");
        AddressBookDB db(bob);
        // The path is checked before Open(), so the copy has been made by the constructor already.
        EXPECT_FALSE(db.DataFile().GetPath().rfind("V:", 0) == 0);
        db.Open();
        ASSERT_TRUE(db.IsOpen());
        Data olga = db.GetObject(7);
        ASSERT_FALSE(olga.empty()); // the object keeps its id
        EXPECT_EQ(KrAddressBookItem(olga).GetName(), "Olga");
        db.Close();
        EXPECT_EQ(krtest::treeHash(v.home()), before);
    }
    // Skipped records count toward the number Read checks; the end marker ends it.
    {
        Volume v(false, true);
        CTreeReader reader(Disk::File("V:Documents:Kerrowpost Pro Data:Bob:Contacts:Objects.dat"));
        Data r;
        EXPECT_EQ(reader.Read(r, 0), 0);
        EXPECT_EQ(reader.Read(r, 1), 5);
        EXPECT_EQ(reader.Read(r, 2), 6);
    }
    // Write mode: "addressbook.dat" is made beside it; with both files nothing happens; a file that
    // ends at once gives the bare header block.
    {
        Volume v(false, true);
        const QString dir = v.home() + QStringLiteral("/Documents/Kerrowpost Pro Data/Bob/Contacts");
        const Disk::File made = MigrateAddressBookDB(Disk::Directory("V:Documents:Kerrowpost Pro Data:Bob:Contacts"));
        EXPECT_EQ(made.Name(), "addressbook.dat");
        const QByteArray first = krtest::readFile(dir + QStringLiteral("/addressbook.dat"));
        // More than the 512 bytes of the first block, so at least one record was carried over.
        EXPECT_GT(first.size(), 512);
        MigrateAddressBookDB(Disk::Directory("V:Documents:Kerrowpost Pro Data:Bob:Contacts"));
        EXPECT_EQ(krtest::readFile(dir + QStringLiteral("/addressbook.dat")), first);

        // With "addressbook.dat" still there the next call would do nothing.
        QFile::remove(dir + QStringLiteral("/addressbook.dat"));
        // A header of 128 bytes followed directly by the end, so there is no record to copy.
        QByteArray ended(128, '\0');
        ended[49] = 4;
        ended[43] = char(128);
        ended += QByteArray::fromHex("FFFF0000000A00000000");
        QFile f(dir + QStringLiteral("/Objects.dat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ended);
        f.close();
        MigrateAddressBookDB(Disk::Directory("V:Documents:Kerrowpost Pro Data:Bob:Contacts"));
        EXPECT_EQ(krtest::readFile(dir + QStringLiteral("/addressbook.dat")), fileHeaderBlock());
    }
}

// The active user and the open preferences belong to the process and not to the test. They are put
// back before the volume goes, so that the next block starts without them.
TEST(KrContactPrefs, DefaultsStorageNamesAndReadOnly)
{
    {
        Volume v;
        QDir().mkpath(v.home() + QString::fromLatin1(kUsers) + QStringLiteral("/Eve/Contacts"));
        KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Eve", KrFolderLookup::kSupportFolder));
        KrContactPreferences prefs;
        // Nothing is stored for Eve yet, so a default book with data 1 is made and the counter for
        // the next free number is saved as 2.
        prefs.Initialize();
        ASSERT_EQ(prefs.GetAddressBooks().size(), 1u);
        const SAddressBook &b = prefs.GetAddressBooks().front();
        EXPECT_EQ(std::string(b.name.data(), size_t(b.name.size())), "Main Address Book");
        EXPECT_EQ(b.dtyp, 1);
        EXPECT_TRUE(b.tabc);
        EXPECT_EQ(b.data, 1);
        int32_t stored = 0;
        KrPrefStorageUtils::Load(0, pascal_string<255>("Free Data ID")) >>= stored;
        EXPECT_EQ(stored, 2);
        EXPECT_TRUE(KrPrefStorageUtils::Load(0, pascal_string<255>("Window Options")).empty());

        // Free Data ID 7 without address books: the default book takes 7, the counter 8.
        KrPrefStorageUtils::Save(0, pascal_string<255>("Free Data ID"), untype(int32_t(7)));
        KrPrefStorageUtils::Remove(0, pascal_string<255>("Address Books"));
        // A new object, because prefs still holds the book it made before.
        KrContactPreferences again;
        again.Initialize();
        EXPECT_EQ(again.GetAddressBooks().front().data, 7);
        KrPrefStorageUtils::Load(0, pascal_string<255>("Free Data ID")) >>= stored;
        EXPECT_EQ(stored, 8);

        // Storage names with categories from the open model.
        QDir().mkpath(v.home() + QString::fromLatin1(kUsers) + QStringLiteral("/Eve/Preferences"));
        KrNewPreferences::OpenPreferences();
        SCategoriesClientPrefs cats = KrNewPreferences::gInstance->GetCategoriesClientPrefs();
        // Categories count from 1 and the array from 0: index 2 is category 3 and index 6 is
        // category 7, the two values the item below has.
        cats.cate[2].cinf = "Family";
        cats.cate[6].cinf = "Travel";
        // cats is a copy; the names take effect when it is set again. The same goes for books
        // below.
        KrNewPreferences::gInstance->Set(cats);
        std::vector<SAddressBook> books = again.GetAddressBooks();
        books.front().name = "Work";
        again.SetAddressBooks(books);
        // The last argument puts the item into book 7, the number of the book just renamed, which
        // is how its name is found. Attribute 1000 holds the categories, one value for each.
        KrAddressBookItem item(person(1, {{1000, "3"}, {1000, "7"}}, 7));
        EXPECT_EQ(std::string(again.GetStorageName(&item).c_str()), "Address Book: Work (Family, Travel)");
        // Without categories the brackets are left out.
        KrAddressBookItem plain(person(2, {{12, "x"}}, 7));
        EXPECT_EQ(std::string(again.GetStorageName(&plain).c_str()), "Address Book: Work");
        KrNewPreferences::ClosePreferences();
        KrPrefStorageUtils::ClearActiveUser();
    }
    {
        // Ann's preferences come from the script and the volume is read-only, so initializing must
        // get by without writing.
        Volume v(true, true);
        const QByteArray before = krtest::treeHash(v.home());
        KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder));
        KrContactPreferences prefs;
        prefs.Initialize();
        ASSERT_EQ(prefs.GetAddressBooks().size(), 1u);
        EXPECT_EQ(qFromBigEndian(prefs.GetAddressBooks().front().data), 1);
        EXPECT_EQ(prefs.GetDirectoryServers().size(), 1u);
        KrPrefStorageUtils::ClearActiveUser();
        EXPECT_EQ(krtest::treeHash(v.home()), before);
    }
}

TEST(KrContactSchema, TablesByClassAndAttribute)
{
    const struct {
        // Class and attribute are the input, the other three the expected answers. An unknown
        // attribute such as 99 falls back to field set 10 with value type and index option 0.
        long cls, attr, fieldSet, valueType, indexOption;
    } rows[] = {{0, 12, 1, 1, 5}, {0, 21, 3, 4, 3}, {0, 36, 10, 20, 0}, {1, 12, 1, 1, 15}, {5, 13, 8, 24, 0},
                {2, 12, 1, 1, 31}, {0, 3, 9, 3, 0}, {0, 11, 7, 1, 0}, {0, 99, 10, 0, 0}, {9, 12, 10, 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(KrSchemaConverter::GetFieldSet(r.cls, r.attr), r.fieldSet) << r.cls << "/" << r.attr;
        EXPECT_EQ(KrSchemaConverter::GetValueType(r.cls, r.attr), r.valueType) << r.cls << "/" << r.attr;
        EXPECT_EQ(KrSchemaConverter::GetIndexOption(r.cls, r.attr), r.indexOption) << r.cls << "/" << r.attr;
    }
    EXPECT_THROW(KrSchemaConverter::GetValueType(6, 12), int);
    // The answer follows the order of the sets asked for: 21 and 20 from set 3, then 11 from set
    // 7.
    EXPECT_EQ(KrSchemaConverter::GetAttributesFromSet(0, {3, 7}), (std::vector<long>{21, 20, 11}));
    EXPECT_TRUE(KrSchemaConverter::GetIncludeAttributes(0, false).empty());
    EXPECT_EQ(KrSchemaConverter::GetImportExportAttributes(1), (std::vector<long>{12, 13, 15, 16, 17, 11}));
    EXPECT_TRUE(KrSchemaConverter::GetImportExportAttributes(5).empty());
    EXPECT_EQ(KrSchemaConverter::GetOutlookImportOrder(45)[56], 21);
    EXPECT_EQ(KrSchemaConverter::GetOutlookImportOrder(0)[73], 20);
    // -1 marks a column that has no attribute.
    EXPECT_EQ(KrSchemaConverter::GetOutlookImportOrder(0)[2], -1);

    // Adding a first value builds the attribute from the schema: index and sort flags, field set.
    KrAddressBookItem item(0, false);
    std::string last = "Roe";
    item.AddValue(14, last);
    // The attributes lie in XXX4 of the record under their numbers, and each is a record of its
    // own.
    const Data attr(Data(item.Record().member(krCode("XXX4"))).member(14));
    long flags = 0;
    attr.member(krCode("XXX5")) >>= flags;
    EXPECT_EQ(flags, 1);
    attr.member(krCode("XXX6")) >>= flags;
    EXPECT_EQ(flags, 2);
    attr.member(krCode("XX10")) >>= flags;
    EXPECT_EQ(flags, 1);
}
