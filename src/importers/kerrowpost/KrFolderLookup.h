#pragma once
// Where the earlier product keeps its data: the firm's support folder, the users (under "Users" in
// the support folder, or in "Kerrowpost Pro Data" in the documents folder) and each user's folders.
// The standard folders are those of the Disk layer's volume table (inside the import root). Folders
// are made on the way when missing, except on a read-only volume: there nothing is created, probed
// or removed, and a missing folder or file is simply absent.
#include "importers/kerrowpost/Disk.h"

#include <array>
#include <string>
#include <vector>

namespace KRP {
struct MessageBlock {
    unsigned char bytes[316];
};
bool MessageBlock_Equal(const MessageBlock &a, const MessageBlock &b);
} // namespace KRP

class KrFolderLookup {
public:
    enum Location { kSupportFolder = 0, kDocumentsFolder = 1 };

    // The 1030-byte record kept in "NameCache Prefs"; nothing reads its fields.
    struct UserData {
        std::array<unsigned char, 1030> bytes{};
    };

    KrFolderLookup() = default;
    KrFolderLookup(const std::string &name, Location location) : mUserName(name), mLocation(location) {}

    const std::string &Name() const { return mUserName; }
    Location GetLocation() const { return mLocation; }
    std::string Encode() const;

    Disk::Directory UserDir() const;
    Disk::Directory ClientFoldersDir() const;
    Disk::Directory RulesDir() const;
    Disk::Directory UserScriptsDir() const;
    Disk::Directory UserPreferencesDir() const;
    Disk::Directory UserFormsDir() const;
    Disk::Directory UserMessagesDir() const;
    Disk::Directory UserContactsDir() const;
    Disk::Directory ClientTrashDir() const;
    Disk::Directory ClientDraftsDir() const;
    Disk::Directory ClientTemplatesDir() const;
    Disk::Directory AccountDir(long n) const;
    Disk::Directory AccountInboxDir(long n) const;
    Disk::Directory AccountOutboxDir(long n) const;
    Disk::Directory AccountSentMailDir(long n) const;
    Disk::Directory AccountReceiptsDir(long n) const;
    Disk::Directory AccountMailboxDir(long n, const std::string &mailbox) const;
    Disk::Directory OutboxLockerDir() const;
    bool GetUserData(UserData &data) const;
    bool SetUserData(const UserData &data) const;
    bool IsReadOnly() const;
    bool CleanUpPermissions() const;
    bool CopyToLocation(Location location);
    bool MoveToLocation(Location location);

    static bool LocationExists(int location);
    static Location GetDefaultLocation();
    static Disk::Directory QuennickDir(bool writable, bool machineWide);
    static Disk::Directory KerrowpostSupportDir();
    static Disk::File QuennickAboutFile();
    static Disk::Directory StandardIconsDir();
    static Disk::Directory GetBundleResourceDir();
    static Disk::Directory SpellingDictionariesDir();
    static Disk::Directory StandardFormsDir();
    static Disk::Directory StandardScriptsDir();
    static Disk::Directory AttachmentsDir();
    static Disk::File DefaultUserFile();
    static void SetDefaultUser(const KrFolderLookup &user);
    static KrFolderLookup GetDefaultUser();
    static KrFolderLookup Decode(const std::string &text);
    static std::vector<KrFolderLookup> GetUserList();
    static bool CheckUserExists(const std::string &name, int location);
    static KrFolderLookup CreateUser(const std::string &name, Location location);
    static void DestroyUser(const KrFolderLookup &user);
    static void CleanUpTemporaryDir();
    // Removes the attachments folder. Without `force` it asks the open preferences model, which this
    // layer does not hold, so nothing happens.
    static void PurgeAttachmentsDir(bool force);

private:
    std::string mUserName;
    Location mLocation = kSupportFolder;
};
