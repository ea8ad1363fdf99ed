// The earlier product's folder lookup and preference storage over a copied home folder: in write
// mode (confined), and in the read-only mode the importers use, where the tree must not change.
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrFolderLookup.h"
#include "importers/kerrowpost/KrPrefStorageUtils.h"
#include "importers/macfiles/ResourceFile.h"
#include "support/ConfinedRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A host path with "/" separators; the Disk layer names the same folder with ":" below "Home".
const char kSupport[] = "Library/Application Support/Quennick/Kerrowpost Internet";

// Lays out users in both places. "~Old" and the ".hidden" under Documents are there to be left out
// of the user list, while the ".hidden" under Users belongs in it.
void makeHome(const QString &home)
{
    QDir d(home);
    for (const char *rel : {"Users/Ann/Preferences", "Users/Ann/Contacts", "Users/~Old", "Users/.hidden"})
        d.mkpath(QLatin1String(kSupport) + QLatin1Char('/') + QLatin1String(rel));
    d.mkpath(QStringLiteral("Documents/Kerrowpost Pro Data/Bob"));
    d.mkpath(QStringLiteral("Documents/Kerrowpost Pro Data/.hidden"));
    d.mkpath(QStringLiteral("Library/Preferences"));
}

// Mounts the home as "Home" and points the standard folders at it; all fields but the volume keep
// their defaults. A failed mount ends this helper only, not the test that called it.
void mount(const QString &home, bool readOnly)
{
    ASSERT_NE(Disk::VolumeTable::instance().mount("Home", home.toStdString(), readOnly), 0);
    Disk::StandardFolders folders;
    folders.volume = "Home";
    Disk::VolumeTable::instance().setStandardFolders(folders);
}

// Names, kinds, modes and contents of everything under a folder.
QByteArray treeHash(const QString &root)
{
    QStringList lines;
    // Hidden entries must be included, since names with a leading dot, such as AppleDouble
    // companions, would otherwise change unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info(p);
        // Paths are taken relative to the root and joined with the mode, so a mere change of
        // rights alters the hash. Times are not part of it.
        QString line = p.mid(root.size()) + QLatin1Char(' ') + QString::number(int(info.permissions()));
        if (info.isFile()) {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            line += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        }
        lines << line;
    }
    // QDirIterator promises no order, so unsorted lines could give two hashes for the same tree.
    lines.sort();
    return QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
}

// Keeps the order of the list and uses the encoded form, in which a trailing "#" marks a user in
// the documents folder.
std::vector<std::string> names(const std::vector<KrFolderLookup> &users)
{
    std::vector<std::string> out;
    for (const auto &u : users)
        out.push_back(u.Encode());
    return out;
}

} // namespace

TEST(FolderLookup, UsersAndFoldersInWriteMode)
{
    TBV_CONFINED();
    const QString home = tbvtest::confinedRoot() + QStringLiteral("/home");
    makeHome(home);
    mount(home, false);

    EXPECT_EQ(names(KrFolderLookup::GetUserList()), (std::vector<std::string>{".hidden", "Ann", "Bob#"}));
    EXPECT_EQ(KrFolderLookup::Decode("Ann#").GetLocation(), KrFolderLookup::kDocumentsFolder);
    EXPECT_EQ(KrFolderLookup::Decode("Ann").GetLocation(), KrFolderLookup::kSupportFolder);
    EXPECT_EQ(KrFolderLookup::GetDefaultLocation(), KrFolderLookup::kDocumentsFolder);

    const KrFolderLookup ann("Ann", KrFolderLookup::kSupportFolder);
    const std::string user = std::string("Home:Library:Application Support:Quennick:Kerrowpost Internet:Users:Ann");
    // Account 0 is the message store itself; other numbers get a folder of their own below "KR
    // SubAccounts".
    EXPECT_EQ(ann.AccountDir(0).GetPath(), user + ":Message Store");
    EXPECT_EQ(ann.AccountDir(3).GetPath(), user + ":Message Store:KR SubAccounts:3");
    EXPECT_EQ(ann.AccountMailboxDir(3, "Work").GetPath(), user + ":Message Store:KR SubAccounts:3:KR ServerFolders:Work:KR Inbox");
    EXPECT_EQ(ann.ClientTemplatesDir().GetPath(), user + ":Message Store:KR Drafts:Templates");
    // makeHome does not make this folder: in write mode, asking for a folder also creates it.
    EXPECT_TRUE(ann.ClientTemplatesDir().Exists());
    EXPECT_FALSE(ann.IsReadOnly());
    // Testing whether the user can be written must leave no trial file behind.
    EXPECT_FALSE(QFile::exists(home + QLatin1String("/") + QLatin1String(kSupport) + QStringLiteral("/Users/Ann/TestFile")));

    const KrFolderLookup carl("Carl", KrFolderLookup::kSupportFolder);
    // Constructing the lookup has made nothing yet. The request for the contacts folder on the
    // next line brings the user into being, so the order of these three checks matters.
    EXPECT_FALSE(KrFolderLookup::CheckUserExists("Carl", 0));
    EXPECT_TRUE(carl.UserContactsDir().Exists());
    EXPECT_TRUE(KrFolderLookup::CheckUserExists("Carl", 0));

    // Bob lives under Documents, so the stored default has to keep the location along with the
    // name.
    KrFolderLookup::SetDefaultUser(KrFolderLookup("Bob", KrFolderLookup::kDocumentsFolder));
    EXPECT_EQ(KrFolderLookup::GetDefaultUser().Encode(), "Bob#");
    KrFolderLookup::UserData data;
    data.bytes[0] = 42;
    EXPECT_TRUE(ann.SetUserData(data));
    KrFolderLookup::UserData back;
    EXPECT_TRUE(ann.GetUserData(back));
    EXPECT_EQ(back.bytes[0], 42);

    KrFolderLookup moving = carl;
    EXPECT_TRUE(moving.MoveToLocation(KrFolderLookup::kDocumentsFolder));
    EXPECT_TRUE(QDir(home + QStringLiteral("/Documents/Kerrowpost Pro Data/Carl/Contacts")).exists());
    // A move to the place where the user already is must succeed too.
    EXPECT_TRUE(moving.MoveToLocation(KrFolderLookup::kDocumentsFolder));
    EXPECT_TRUE(moving.CleanUpPermissions());
    // In Qt's permission bits 0x0070 is the group and 0x0007 everyone else, so the mask demands
    // that neither has any rights.
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/Documents/Kerrowpost Pro Data/Carl")).permissions() & 0x0077, 0);
    Disk::VolumeTable::instance().unmountAll();
}

TEST(PrefStorage, SaveLoadRemoveBackupInWriteMode)
{
    TBV_CONFINED();
    const QString home = tbvtest::confinedRoot() + QStringLiteral("/home");
    makeHome(home);
    mount(home, false);
    // A lookup with an empty name does not become the active user.
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("", KrFolderLookup::kSupportFolder));
    EXPECT_EQ(KrPrefStorageUtils::GetActiveUser().Name(), "");
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder));
    ASSERT_EQ(KrPrefStorageUtils::GetActiveUser().Name(), "Ann");
    // The exception is a plain int, so a handler for Disk::exception would not catch it.
    EXPECT_THROW(KrPrefStorageUtils::Load(3, "x"), int);

    const pascal_string<255> first("Application Settings"), second("Display"), third("Printing");
    Data item = DataRec(krCode("reco"));
    item.member(krCode("port")) <<= 143L;
    // Loading from a store that has no such group gives an empty value. The preference file with
    // its type and creator must be there afterwards, though nothing has been saved.
    EXPECT_TRUE(KrPrefStorageUtils::Load(2, first).empty());
    const Disk::File client = KrPrefStorageUtils::GetPrefFile(2);
    EXPECT_TRUE(client.Exists());
    EXPECT_EQ(client.GetFileType().mType, krCode("PREF"));
    EXPECT_EQ(client.GetFileType().mCreator, krCode("QnLP"));

    KrPrefStorageUtils::Save(2, first, item);
    KrPrefStorageUtils::Save(2, second, item);
    // Opens the file anew on each call and lists the ids in file order, so it shows what is stored
    // and not what may be held in memory.
    auto ids = [&] {
        std::vector<int> out;
        auto rf = tbv::macfiles::ResourceFile::open(client.HostPath(), tbv::macfiles::ResourceFile::Read);
        for (const auto &r : rf->resources())
            out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<int>{128, 129}));
    // Removing the first group frees id 128. The third takes that id but goes to the end, hence
    // 129 before 128.
    KrPrefStorageUtils::Remove(2, first);
    KrPrefStorageUtils::Save(2, third, item);
    EXPECT_EQ(ids(), (std::vector<int>{129, 128}));
    Data changed = item;
    changed.member(krCode("port")) <<= 993L;
    // Saving under a name in use replaces the content and keeps both the id and the position.
    KrPrefStorageUtils::Save(2, second, changed);
    EXPECT_EQ(ids(), (std::vector<int>{129, 128}));
    EXPECT_TRUE(KrPrefStorageUtils::Load(2, second) == changed);

    // This first backup lacks the "Application Settings" group. The second, made after the group
    // is saved again, must replace it, or the restored file would not contain the group.
    KrPrefStorageUtils::Backup(2);
    KrPrefStorageUtils::Save(2, first, item);
    KrPrefStorageUtils::Backup(2);
    KrPrefStorageUtils::Remove(2, first);
    KrPrefStorageUtils::Restore(2);
    EXPECT_TRUE(KrPrefStorageUtils::Load(2, first) == item);
    // The backup can have an AppleDouble companion next to it, so both names are deleted to leave
    // no backup at all.
    QFile::remove(QString::fromStdString(client.HostPath()) + QStringLiteral(".bak"));
    QFile::remove(QString::fromStdString(tbv::macfiles::ForkLocator::appleDoublePath(client.HostPath() + ".bak")));
    // Restoring without a backup removes the current preference file.
    KrPrefStorageUtils::Restore(2);
    EXPECT_FALSE(client.Exists());

    // In write mode, activating a user who does not exist creates that user.
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Dora", KrFolderLookup::kSupportFolder));
    EXPECT_EQ(KrPrefStorageUtils::GetActiveUser().Name(), "Dora");
    EXPECT_TRUE(KrFolderLookup::CheckUserExists("Dora", 0));
    KrPrefStorageUtils::ClearActiveUser();
    Disk::VolumeTable::instance().unmountAll();
}

TEST(PrefStorage, ReadOnlyModeChangesNothing)
{
    // The folder is deleted when this object goes out of scope, after the volume has been
    // unmounted below.
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    makeHome(home);
    // A stored group written in write mode first, then the tree is frozen.
    mount(home, false);
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder));
    Data item = DataRec(krCode("reco"));
    item.member(krCode("name")) <<= std::string("Ann");
    KrPrefStorageUtils::Save(1, "Networker", item);
    KrPrefStorageUtils::ClearActiveUser();
    Disk::VolumeTable::instance().unmountAll();
    // Taken once the active user is cleared and the volume unmounted, so that all writing of the
    // set-up lies before it.
    const QByteArray before = treeHash(home);

    mount(home, true);
    EXPECT_EQ(names(KrFolderLookup::GetUserList()), (std::vector<std::string>{".hidden", "Ann", "Bob#"}));
    // In write mode the same request would create the user; here the folder must stay absent.
    const KrFolderLookup ghost("Ghost", KrFolderLookup::kSupportFolder);
    EXPECT_FALSE(ghost.UserContactsDir().Exists());
    // A user without a folder counts as read-only. Ann does not, even though the volume is mounted
    // read-only, so this answer does not tell whether a save will have an effect.
    EXPECT_TRUE(ghost.IsReadOnly());
    EXPECT_FALSE(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder).IsReadOnly());
    // No default is recorded, so the first user of the list is taken.
    EXPECT_EQ(KrFolderLookup::GetDefaultUser().Encode(), ".hidden");
    // Has to be ignored without an error; the hash at the end shows that nothing was recorded.
    KrFolderLookup::SetDefaultUser(ghost);
    KrPrefStorageUtils::SetActiveUser(ghost);
    // Unlike Dora in write mode, a user who does not exist is not created and does not become
    // active.
    EXPECT_EQ(KrPrefStorageUtils::GetActiveUser().Name(), "");
    KrPrefStorageUtils::SetActiveUser(KrFolderLookup("Ann", KrFolderLookup::kSupportFolder));
    EXPECT_TRUE(KrPrefStorageUtils::Load(1, "Networker") == item);
    EXPECT_TRUE(KrPrefStorageUtils::Load(2, "Anything").empty());
    // All four calls must return quietly and do nothing. Restore matters most: in write mode it
    // would delete the file if no backup existed, yet the group must still load afterwards.
    KrPrefStorageUtils::Save(2, "Anything", item);
    KrPrefStorageUtils::Remove(1, "Networker");
    KrPrefStorageUtils::Backup(1);
    KrPrefStorageUtils::Restore(1);
    EXPECT_TRUE(KrPrefStorageUtils::Load(1, "Networker") == item);
    // Reports success although it may not alter any rights; the modes are part of the tree hash.
    EXPECT_TRUE(KrFolderLookup("Bob", KrFolderLookup::kDocumentsFolder).CleanUpPermissions());
    KrPrefStorageUtils::ClearActiveUser();
    Disk::VolumeTable::instance().unmountAll();
    EXPECT_EQ(treeHash(home), before);
}

TEST(FolderLookup, WritableChoicesInWriteMode)
{
    TBV_CONFINED();
    if (::geteuid() == 0)
        GTEST_SKIP() << "folder rights do not bind root; this case runs as the unprivileged user";
    const QString home = tbvtest::confinedRoot() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Library/Local Support/Quennick"));
    QDir().mkpath(home + QStringLiteral("/Library/Application Support"));
    // Without the owner's write right nothing can be made in this folder, which forces the
    // fallback checked below.
    ASSERT_TRUE(QFile::setPermissions(home + QStringLiteral("/Library/Local Support/Quennick"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Mounted by hand because the mount helper sets only the volume, and this case also needs a
    // machine-wide support folder.
    ASSERT_NE(Disk::VolumeTable::instance().mount("Home", home.toStdString(), false), 0);
    Disk::StandardFolders folders;
    folders.volume = "Home";
    folders.localAppSupport = "Library:Local Support";
    Disk::VolumeTable::instance().setStandardFolders(folders);

    // A machine-wide folder that cannot be written: the user's own is made and used.
    EXPECT_EQ(KrFolderLookup::QuennickDir(true, false).GetPath(), "Home:Library:Application Support:Quennick");
    // The attempt to write there must not leave its trial file.
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/Library/Local Support/Quennick/.temp")));

    // With no default user recorded, the first user that can be written is the default.
    KrFolderLookup::CreateUser("First", KrFolderLookup::kSupportFolder);
    KrFolderLookup::CreateUser("Second", KrFolderLookup::kSupportFolder);
    const QString users = home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet/Users");
    // First comes before Second in name order, so only the lost write right can make Second the
    // default.
    ASSERT_TRUE(QFile::setPermissions(users + QStringLiteral("/First"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(KrFolderLookup("First", KrFolderLookup::kSupportFolder).IsReadOnly());
    EXPECT_EQ(KrFolderLookup::GetDefaultUser().Encode(), "Second");
    // The rights are given back because entries cannot be removed from a folder its owner may not
    // write, which would hinder deleting the tree.
    QFile::setPermissions(users + QStringLiteral("/First"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(home + QStringLiteral("/Library/Local Support/Quennick"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Disk::VolumeTable::instance().unmountAll();
}
