// The earlier product's preference records, groups and model: each group's reading rules as tables,
// the model over the fixture home in write mode (on a confined copy) and in read-only mode.
#include "KrTestSupport.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrNewPreferences.h"
#include "importers/macfiles/ForkLocator.h"
#include "importers/macfiles/ResourceFile.h"
#include "support/ConfinedRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using krtest::hostLong;
using krtest::record;
using krtest::text;

namespace {

// Uses the stored length, so the text needs no terminating zero and may contain one.
std::string str(const pascal_string<255> &p) { return std::string(p.data(), size_t(p.size())); }

// An item's contents start 8 bytes into its data, and Size() counts the contents only: a
// three-letter password gives exactly three bytes here.
std::string bytesOf(const Data &item) { return std::string(item.data() + 8, item.Size()); }

} // namespace

// Nothing is stored, so what comes out is what reading itself supplies: intervals of 30, ports of
// 0 and an empty account id.
TEST(KrRecords, AccountFromEmptyRecordTakesItsRepairsOnly)
{
    SAccountInfo a;
    a.Internalize(record());
    EXPECT_TRUE(a.inCA);
    EXPECT_FALSE(a.ExIM);
    EXPECT_EQ(a.ExIT, 30);
    EXPECT_TRUE(a.ExRM);
    EXPECT_FALSE(a.ExSM);
    EXPECT_EQ(a.ExSD, 30);
    EXPECT_EQ(a.sprt, 0);
    EXPECT_EQ(a.pprt, 0);
    EXPECT_EQ(a.acci, 0u);
    EXPECT_TRUE(a.paid.empty());
    EXPECT_FALSE(a.secp);

    // An interval of 0 switches ExIM off even though the record stores it as true.
    Data r = record();
    r.member(krCode("ExIT")) <<= (unsigned short)0;
    r.member(krCode("ExIM")) <<= true;
    a.Internalize(r);
    EXPECT_FALSE(a.ExIM);
}

TEST(KrRecords, PasswordsStayScrambledAndBigEndianFieldsAreStoredSo)
{
    // The key is shared by the whole process, so this test replaces it for everyone and sets a
    // different one in its last line. "KEY" is short enough to follow the result by hand.
    KrSetPasswordTwist(pascal_string<255>("KEY"));
    SAccountInfo a;
    a.sprt = 25;
    a.SetPopPassword(pascal_string<255>("abc"));
    const Data stored = a.Externalize();
    const std::string ppwd = bytesOf(Data(stored.member(krCode("ppwd"))));
    ASSERT_EQ(ppwd.size(), 3u);
    // Each character is combined with the key character at its place by exclusive or: 'a' 0x61
    // with 'K' 0x4B gives 0x2A, 'b' with 'E' 0x27 and 'c' with 'Y' 0x3A.
    EXPECT_EQ(ppwd, std::string({char('a' ^ 'K'), char('b' ^ 'E'), char('c' ^ 'Y')}));
    // Port 25 is 0x0019, stored high byte first on any machine. The length is given because the
    // leading zero would otherwise end the literal.
    EXPECT_EQ(bytesOf(Data(stored.member(krCode("sprt")))), std::string("\x00\x19", 2));

    SAccountInfo back;
    back.Internalize(stored);
    EXPECT_EQ(str(back.ppwdScrambled), ppwd); // read back in its stored form only
    EXPECT_TRUE(back == a);

    // A password longer than the key repeats the key from its first character.
    pascal_string<255> longer("abcdefg");
    SAccountInfo::ScramblePassword(longer);
    EXPECT_EQ(longer.data()[3], char('d' ^ 'K'));
    // Exclusive or undoes itself, so the same call turns the stored form back into the plain text.
    SAccountInfo::ScramblePassword(longer);
    EXPECT_EQ(str(longer), "abcdefg");
    KrSetPasswordTwist(pascal_string<255>("Quennick Kerrowpost"));
}

TEST(KrRecords, EncodingsAndMailboxOrder)
{
    SEncodingInfo e;
    e.enid = -2;
    const int32_t host = -2;
    // Unlike the ports, this id is stored in the machine's own byte order, so the expected bytes
    // are copied straight from a variable in memory.
    EXPECT_EQ(bytesOf(Data(e.Externalize().member(krCode("enid")))), std::string(reinterpret_cast<const char *>(&host), 4));

    // The flag is worked out from the id, since the record holds nothing else. It is not a matter
    // of sign: -1 and -2 clear it, but -5 sets it.
    const struct {
        int32_t id;
        bool fiex;
    } rows[] = {{-1, false}, {-2, false}, {0, true}, {-5, true}, {7, true}};
    for (const auto &row : rows) {
        Data r = record();
        r.member(krCode("enid")) <<= row.id;
        SEncodingInfo read;
        read.Internalize(r);
        EXPECT_EQ(read.fiex, row.fiex) << row.id;
    }

    SAccountInfo a, b;
    SMailBoxInfo x, y;
    x.bxna = "x";
    y.bxna = "y";
    // The same two mailboxes in another order make the accounts unequal, so a mere reordering
    // counts as a change.
    a.smbx = {x, y};
    b.smbx = {y, x};
    EXPECT_FALSE(a == b);
    x.path = "other"; // the unstored text takes no part
    SMailBoxInfo x2 = x;
    x2.path = "else";
    EXPECT_TRUE(x == x2);
}

TEST(KrGroups, NetworkerReadingRules)
{
    // "Accounts" without "mPas" takes the main account's stored password.
    SAccountsNetworkerPrefs accounts;
    // Only the main account has a password here. It is compared in scrambled form on both sides,
    // so the fallback must copy the stored bytes and not scramble them again.
    SAccountInfo main;
    main.SetPopPassword(pascal_string<255>("pw"));
    Data r = record();
    r.member(krCode("macc")) <<= main;
    accounts.Internalize(r);
    EXPECT_EQ(str(accounts.mPasScrambled), str(main.ppwdScrambled));

    // Written and read back: the same stored form, never the plain text.
    accounts.SetPassword(pascal_string<255>("plain-pw"));
    const Data out = accounts.Externalize();
    EXPECT_NE(bytesOf(Data(out.member(krCode("mPas")))), "plain-pw");
    SAccountsNetworkerPrefs back;
    back.Internalize(out);
    EXPECT_TRUE(back == accounts);

    // An empty item leaves "Accounts" as it is.
    back.Internalize(Data());
    EXPECT_TRUE(back == accounts);

    SSystemNetworkerPrefs sys;
    // Both stored values lose: false reads as true and 99 as 15. A record this incomplete yields
    // the defaults, not a mixture of old and default values.
    Data noRsnd = record();
    noRsnd.member(krCode("wonl")) <<= false;
    noRsnd.member(krCode("repi")) <<= int32_t(99);
    sys.Internalize(noRsnd);
    EXPECT_TRUE(sys.wonl);
    EXPECT_EQ(sys.repi, 15);
    EXPECT_EQ(sys.krhk, 0x11000c11);

    SSendReceiveNetworkerPrefs sr;
    sr.Internalize(Data());
    EXPECT_FALSE(sr.ddlm);
    EXPECT_EQ(sr.dsli, 1024);
    Data dsli = record();
    // Given as raw bytes to fix their order in the file, whatever machine runs the test. The
    // expected number is copied from the same bytes, so the check holds on either kind of machine.
    const unsigned char stored[4] = {0, 0, 4, 0};
    dsli.member(krCode("dsli")) = ExternalizeBinary(stored, 4, krCode("long"));
    sr.Internalize(dsli);
    int32_t expect;
    std::memcpy(&expect, stored, 4);
    EXPECT_EQ(sr.dsli, expect); // host order: 262144 here, 1024 on a big-endian machine
}

TEST(KrGroups, RuntimeBlocksAndRepairs)
{
    Data r = record();
    // The block must have its full length of 104 bytes. The 100-byte one is dropped entirely and
    // leaves zeros, not a partly filled block; the full one is taken up to its last byte, index
    // 103.
    const std::string hundred(100, '\x07'), full(104, '\x09');
    r.member(krCode("bprf")) = ExternalizeBinary(hundred.data(), 100, krCode("????"));
    r.member(krCode("sprf")) = ExternalizeBinary(full.data(), 104, krCode("????"));
    // Zero is not accepted for this field and reads as 3, while the 7 beside it is kept.
    r.member(krCode("oalh")) <<= int32_t(0);
    r.member(krCode("ialh")) <<= int32_t(7);
    SRuntimePrefs rt;
    rt.Internalize(r);
    EXPECT_EQ(rt.bprf, SRuntimePrefs::Block{});
    EXPECT_EQ(rt.sprf[103], 9);
    EXPECT_EQ(rt.oalh, 3);
    EXPECT_EQ(rt.ialh, 7);

    SRuntimePrefs defaults;
    defaults.CreateDefaults();
    uint16_t v;
    // Copied out bytewise because the block is a plain byte array and a direct 16-bit read could
    // be misaligned. The value sits at offset 86 in the machine's byte order.
    std::memcpy(&v, defaults.bprf.data() + 78 + 8, 2);
    EXPECT_EQ(v, 25);
    std::memcpy(&v, defaults.sprf.data() + 78 + 8, 2);
    EXPECT_EQ(v, 125);
    EXPECT_EQ(defaults.sprf[9], 1);
}

TEST(KrGroups, ClientReadingRules)
{
    SSystemClientPrefs sys;
    // Here the repair is partial: lcit falls back from 30 to 15, yet the address stored in the
    // same record is still read.
    Data noLock = record();
    noLock.member(krCode("hurl")) <<= std::string("http://old.example/");
    noLock.member(krCode("lcit")) <<= short(30);
    sys.Internalize(noLock);
    EXPECT_FALSE(sys.lcid);
    EXPECT_EQ(sys.lcit, 15);
    EXPECT_EQ(str(sys.hurl), "http://old.example/");

    // Zero days are replaced by 7; any other stored value shown here is kept.
    const struct {
        short stored, read;
    } receipts[] = {{0, 7}, {3, 3}};
    for (const auto &row : receipts) {
        Data r = record();
        r.member(krCode("ExRD")) <<= row.stored;
        SReturnReceiptsClientPrefs rr;
        rr.Internalize(r);
        EXPECT_EQ(rr.ExRD, row.read);
    }

    SPagerFaxClientPrefs pager;
    pager.CreateDefaults();
    EXPECT_FALSE(pager.pagr.astr.empty());
    EXPECT_EQ(str(pager.pagr.astr), str(pager.cell.astr));
    EXPECT_TRUE(pager.fax.astr.empty());

    // Starts with two signatures to tell the cases apart: a missing item leaves them alone, while
    // a record that lists none clears them.
    SSignatureClientPrefs sigs;
    sigs.sigs.resize(2);
    sigs.Internalize(Data());
    EXPECT_EQ(sigs.sigs.size(), 2u);
    sigs.Internalize(record());
    EXPECT_TRUE(sigs.sigs.empty());

    SReadingClientPrefs reading;
    reading.Internalize(record());
    EXPECT_TRUE(reading.smfm.empty());

    SDisplayClientPrefs display;
    // The stored false is overridden because the record lacks what marks it as complete, so tten
    // comes back as true.
    Data noLvft = record();
    noLvft.member(krCode("tten")) <<= false;
    display.Internalize(noLvft);
    EXPECT_TRUE(display.tten);
    EXPECT_EQ(display.lvsz, 12);

    // A stored 0 is replaced by 21 and turns the checked flag on; a 9 is kept and the flag stays
    // off. CopZ is 10 in both cases because neither record stores it.
    const struct {
        short copF;
        bool flags;
        short readF;
        bool readFlags;
    } printing[] = {{0, false, 21, true}, {9, false, 9, false}};
    for (const auto &row : printing) {
        Data r = record();
        r.member(krCode("CopF")) <<= row.copF;
        SContactPrintingClientPrefs cp;
        cp.Internalize(r);
        EXPECT_EQ(cp.CopF, row.readF);
        EXPECT_EQ(cp.Cop[5], row.readFlags);
        EXPECT_EQ(cp.CopZ, 10);
    }
    SPrintingClientPrefs pr;
    pr.Internalize(record());
    EXPECT_EQ(pr.gpst, 1);

    SCategoriesClientPrefs cats;
    cats.CreateDefaults();
    // Asserted because entries 7 and 8 are read next. The sixteen slots include unnamed ones, slot
    // 8 among them, and next is one past their number.
    ASSERT_EQ(cats.cate.size(), 16u);
    EXPECT_EQ(cats.next, 17);
    EXPECT_EQ(str(cats.cate[7].cinf), "Travel");
    EXPECT_TRUE(cats.cate[8].cinf.empty());
}

TEST(KrGroups, EncodingLookup)
{
    SMailerEncodingClientPrefs enc;
    enc.CreateDefaults();
    EXPECT_EQ(str(enc.GetEncoding(-2).enna), "MacOS");
    // An unknown id gives the record with id -5 instead of an error, but 0x7FFFFFFF is answered
    // under its own id.
    EXPECT_EQ(enc.GetEncoding(1).enid, -5);
    EXPECT_EQ(enc.GetEncoding(0x7FFFFFFF).enid, 0x7FFFFFFF);
    // The order is fixed and not numerical, with -3 before -2, so it must not be sorted.
    EXPECT_EQ(enc.GetEncodingIdList(), (std::vector<long>{-1, -3, -2, -4, -5}));
    // A user's encoding that reuses a built-in id does not replace it: the built-in list is
    // searched first and "MacOS" still wins.
    SEncodingInfo user;
    user.enid = -2;
    user.enna = "mine";
    enc.uenc = {user};
    EXPECT_EQ(str(enc.GetEncoding(-2).enna), "MacOS");
    // Nothing stored matches and no fifth record: the fixed default.
    enc.fenc.resize(2);
    enc.uenc.clear();
    EXPECT_EQ(enc.GetEncoding(42).enid, -5);
}

namespace {

QString annPrefs(const QString &home)
{
    return home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet/Users/Ann/Preferences");
}

// The PREF resource names of a preference file (its fork in the AppleDouble file beside it).
QStringList prefNames(const QString &file)
{
    // A file that cannot be opened gives an empty list, so the counts in the tests fail instead of
    // the helper. Each entry is name, "#" and id, sorted so that the order inside the file does
    // not matter.
    QStringList names;
    auto res = tbv::macfiles::ResourceFile::open(file.toStdString(), tbv::macfiles::ResourceFile::Read);
    if (!res)
        return names;
    for (const auto &r : res->resources())
        if (r.type == tbv::macfiles::fourCC("PREF"))
            names << QString::fromStdString(r.name.value_or(std::string())) + QLatin1Char('#') + QString::number(r.id);
    names.sort();
    return names;
}

// Returns void because a gtest ASSERT leaves the function with a plain return. A failed mount
// therefore ends only this helper, and the calling test goes on.
void mountHome(const QString &home, bool readOnly)
{
    ASSERT_NE(Disk::VolumeTable::instance().mount("Home", home.toStdString(), readOnly), 0);
    // The folder lookups start from the named volume, so it has to be mounted first. The volume
    // table is shared by the whole process, which is why both tests end by unmounting everything.
    Disk::StandardFolders f;
    f.volume = "Home";
    Disk::VolumeTable::instance().setStandardFolders(f);
}

} // namespace

TEST(KrModel, WriteModeOnACopyFillsBothFiles)
{
    TBV_CONFINED();
    // This test really writes preference files, so its fixtures are built under the confined root
    // and not in an ordinary temporary folder.
    const QString root = tbvtest::confinedRoot();
    ASSERT_TRUE(krtest::makeFixtures(root));
    const QString home = root + QStringLiteral("/home");
    mountHome(home, false);

    // Ann's client file holds only "Category": opening adds the seventeen others from id 129 on.
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder));
    EXPECT_TRUE(KrNewPreferences::PreferencesExist());
    KrNewPreferences::OpenPreferences();
    const QStringList client = prefNames(annPrefs(home) + QStringLiteral("/KR Pro Client Prefs"));
    const QStringList networker = prefNames(annPrefs(home) + QStringLiteral("/KR Pro Networker Prefs"));
    EXPECT_EQ(client.size(), 18);
    EXPECT_EQ(networker.size(), 3);
    EXPECT_TRUE(client.contains(QStringLiteral("Category#128")));
    // A single category, not the sixteen of the defaults, shows that opening fills in missing
    // groups but leaves a stored one alone; its id above stays 128 as well.
    EXPECT_EQ(KrNewPreferences::gInstance->GetCategoriesClientPrefs().cate.size(), 1u); // as stored
    EXPECT_EQ(str(KrNewPreferences::gInstance->GetAccountsNetworkerPrefs().macc.paid), "ann");

    // A second opening writes nothing.
    const QByteArray before = krtest::treeHash(home);
    // Opened again without closing in between, which has to be allowed. The hash covers the whole
    // home, so even a rewrite with changed bytes in one file would show.
    KrNewPreferences::OpenPreferences();
    EXPECT_EQ(krtest::treeHash(home), before);

    // Set writes the group at once; ClosePreferences leaves nothing open.
    SContactMiscClientPrefs misc = KrNewPreferences::gInstance->GetContactMiscClientPrefs();
    misc.dabi = 77;
    KrNewPreferences::gInstance->Set(misc);
    KrNewPreferences::OpenPreferences();
    EXPECT_EQ(KrNewPreferences::gInstance->GetContactMiscClientPrefs().dabi, 77);
    KrNewPreferences::ClosePreferences();
    // The second call finds nothing open and must be accepted quietly.
    KrNewPreferences::ClosePreferences();
    EXPECT_FALSE(KrNewPreferences::IsOpen());

    // A user without preference files gets both, with every group's defaults.
    QDir().mkpath(home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet/Users/Dee/Preferences"));
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Dee", KrFolderLookup::kSupportFolder));
    EXPECT_FALSE(KrNewPreferences::PreferencesExist());
    KrNewPreferences::OpenPreferences();
    const QString dee = home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet/Users/Dee/Preferences");
    // The list is sorted by name, but the ids show the order in which the groups are numbered:
    // System 128, Accounts 129, Send & Receive 130.
    EXPECT_EQ(prefNames(dee + QStringLiteral("/KR Pro Networker Prefs")),
              (QStringList{QStringLiteral("Accounts#129"), QStringLiteral("Send & Receive#130"), QStringLiteral("System#128")}));
    EXPECT_EQ(prefNames(dee + QStringLiteral("/KR Pro Client Prefs")).size(), 18);
    EXPECT_EQ(KrNewPreferences::gInstance->GetCategoriesClientPrefs().cate.size(), 16u);
    EXPECT_TRUE(KrNewPreferences::gInstance->GetAccountsNetworkerPrefs().oacc.empty());
    KrNewPreferences::ClosePreferences();
    // The active user and the mounted volumes outlive the test, so both are cleared here;
    // otherwise the next test would start with Dee and a deleted home.
    KrPrefStorageUtils::ClearActiveUser();
    Disk::VolumeTable::instance().unmountAll();
}

TEST(KrModel, ReadOnlyModeWritesNothingAndDamageStopsOpening)
{
    QTemporaryDir dir;
    ASSERT_TRUE(krtest::makeFixtures(dir.path()));
    const QString home = dir.path() + QStringLiteral("/home");
    const QByteArray before = krtest::treeHash(home);
    mountHome(home, true);

    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder));
    KrNewPreferences::OpenPreferences();
    // 2048 differs from the default of 1024, which proves that the value came from Ann's file.
    EXPECT_EQ(KrNewPreferences::gInstance->GetSendReceiveNetworkerPrefs().dsli, 2048);
    EXPECT_EQ(KrNewPreferences::gInstance->GetReadingClientPrefs().smfo, 4); // defaults in memory only
    EXPECT_EQ(KrNewPreferences::gInstance->GetAccountsNetworkerPrefs().oacc.size(), 2u);

    // Switches users while Ann's preferences are still open, so opening has to cope with that as
    // well as with the damaged file.
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Carl", KrFolderLookup::kSupportFolder));
    EXPECT_THROW(KrNewPreferences::OpenPreferences(), data_corrupt);
    // The exception leaves the preferences marked as open. Whoever catches it must still call
    // ClosePreferences, as the next line does.
    EXPECT_TRUE(KrNewPreferences::IsOpen());
    KrNewPreferences::ClosePreferences();
    KrPrefStorageUtils::ClearActiveUser();
    // Compared only after the failed opening and the close, so neither of them may write to a
    // read-only volume.
    EXPECT_EQ(krtest::treeHash(home), before);
    Disk::VolumeTable::instance().unmountAll();
}
