/*
 * Maps a user name and a location, either the support folder or Documents, to the folders that
 * hold the user's mail, settings and contacts. Most paths are built by chaining subDir, so asking
 * for a folder also makes it, along with its parents, unless the volume is read-only. Code that
 * only wants to know whether a user exists must therefore call CheckUserExists before UserDir or
 * anything built on it. The rest lists, creates, copies, moves and removes users, and remembers
 * the default one in a small file.
 */
#include "importers/kerrowpost/KrFolderLookup.h"

#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrAssert.h"
#include "importers/kerrowpost/StringUtils.h"

#include <cstring>
#include <unistd.h>

static const char kModule[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Disk/KrFolderLookup";

namespace {

using Disk::Directory;

// A sub-folder, made (flags 9) unless the volume is read-only.
Directory subDir(const Directory &parent, const std::string &name)
{
    // A null parent gives a null result. A read-only or missing parent gives the path without
    // making anything, so the caller must still check Exists.
    if (!parent || parent.IsReadOnly() || !parent.Exists())
        return parent ? parent.GetDir(name) : Directory();
    Directory d = parent;
    return d.CreateDir(name, Disk::kKeep | Disk::kThrow);
}

Directory documentsFolder(bool create) { return Disk::FindFolder(Disk::kUserDomain, Disk::kDocumentsFolder, create); }
Directory supportFolder() { return KrFolderLookup::KerrowpostSupportDir(); }

bool writable(const Directory &d)
{
    // Asks the system through access() about the real path and changes nothing on disk. A folder
    // without a host path counts as not writable.
    const std::string host = d.HostPath();
    return !host.empty() && ::access(host.c_str(), W_OK) == 0;
}

} // namespace

namespace KRP {
// Compares 316 raw bytes, so both blocks must have at least that many, and bytes that carry no
// meaning count too.
bool MessageBlock_Equal(const MessageBlock &a, const MessageBlock &b) { return std::memcmp(a.bytes, b.bytes, 316) == 0; }
} // namespace KRP

// A trailing '#' marks the Documents location: "u1" there becomes "u1#", and in the support folder
// it stays "u1". Decode takes off one '#' to reverse this.
std::string KrFolderLookup::Encode() const { return mUserName + (mLocation == kDocumentsFolder ? "#" : ""); }

KrFolderLookup KrFolderLookup::Decode(const std::string &text)
{
    if (!text.empty() && text.back() == '#')
        return KrFolderLookup(text.substr(0, text.size() - 1), kDocumentsFolder);
    return KrFolderLookup(text, kSupportFolder);
}

// The support location always counts as existing. Documents is looked up without being created,
// and another value gives false.
bool KrFolderLookup::LocationExists(int location)
{
    if (location == kSupportFolder)
        return true;
    return location == kDocumentsFolder && documentsFolder(false).Exists();
}

KrFolderLookup::Location KrFolderLookup::GetDefaultLocation()
{
    return documentsFolder(false).Exists() ? kDocumentsFolder : kSupportFolder;
}

// Chooses between the user's folder U and the machine-wide folder M. For writing, M wins if a
// probe succeeds, then U. For reading, U wins unless machineWide is set and M exists too, then M.
// If neither can be used, one is made, and the result is null when that fails as well. machineWide
// has no effect when wantWritable is true.
Directory KrFolderLookup::QuennickDir(bool wantWritable, bool machineWide)
{
    const Directory userSupport = Disk::FindFolder(Disk::kUserDomain, Disk::kApplicationSupportFolder, true);
    const Directory localSupport = Disk::FindFolder(Disk::kLocalDomain, Disk::kApplicationSupportFolder, true);
    const Directory U = userSupport ? userSupport.GetDir("Quennick") : Directory();
    const Directory M = localSupport ? localSupport.GetDir("Quennick") : Directory();
    const bool hasU = U.Exists(), hasM = M.Exists();
    if (wantWritable) {
        if (hasM) {
            bool probed = false;
            if (M.IsReadOnly()) {
                probed = writable(M); // read-only mode: ask, never write a probe
            } else {
                Disk::File probe = M.GetFile(".temp");
                // Removes a leftover probe first. Otherwise an old file would pass for a
                // successful write even though the folder can't be written now.
                probe.Destroy();
                if (!probe.Exists()) {
                    try {
                        probe.Create(0);
                    } catch (const Disk::exception &) {
                    }
                    // Existence after Create is the actual test, so a failure counts as not
                    // writable whether Create throws or not.
                    probed = probe.Exists();
                    probe.Destroy();
                }
            }
            if (probed)
                return M;
        }
        // The user's own folder is taken without a write probe.
        if (hasU)
            return U;
    } else {
        if (hasU)
            return machineWide && hasM ? M : U;
        if (hasM)
            return M;
    }
    // Make the firm's folder: machine-wide first (when it is missing there), then the user's.
    auto make = [](const Directory &support) {
        // Every failure becomes a null Directory, so the caller can go on to the next place
        // instead of handling exceptions.
        if (!support || support.IsReadOnly() || !support.Exists())
            return Directory();
        try {
            Directory made = support;
            return made.CreateDir("Quennick", Disk::kKeep | Disk::kThrow);
        } catch (const Disk::exception &) {
            return Directory();
        }
    };
    // If M exists, getting this far means it failed the write probe, so trying to make it again
    // would not help.
    if (!hasM) {
        const Directory made = make(localSupport);
        if (made.Exists())
            return made;
    }
    const Directory made = make(userSupport);
    if (made.Exists())
        return made;
    return Directory();
}

// Asks for a writable folder, so each call may create and delete the ".temp" probe. Nothing is
// cached, and all support paths below pass through here.
Directory KrFolderLookup::KerrowpostSupportDir() { return subDir(QuennickDir(true, false), "Kerrowpost Internet"); }

// Only reads, but QuennickDir may still make the firm's folder if there is none. The file is null
// when no folder could be had.
Disk::File KrFolderLookup::QuennickAboutFile()
{
    const Directory q = QuennickDir(false, false);
    return q ? q.GetFile("Quennick About") : Disk::File();
}

Directory KrFolderLookup::StandardIconsDir() { return subDir(supportFolder(), "Icon Sets"); }

Directory KrFolderLookup::GetBundleResourceDir()
{
    const Disk::StandardFolders folders = Disk::VolumeTable::instance().standardFolders();
    // Without a known volume there is no path to build, so the result is null.
    if (folders.volume.empty())
        return Directory();
    return Directory(folders.volume + ":" + folders.bundleResources);
}

// A copy in the support folder wins over the bundled one, and an empty folder is made only if both
// are missing. Forms and scripts below look in the bundle first.
Directory KrFolderLookup::SpellingDictionariesDir()
{
    const Directory inSupport = supportFolder().GetDir("MySpell Dictionaries");
    if (inSupport.Exists())
        return inSupport;
    const Directory inBundle = GetBundleResourceDir().GetDir("MySpell Dictionaries");
    if (inBundle.Exists())
        return inBundle;
    return subDir(supportFolder(), "MySpell Dictionaries");
}

Directory KrFolderLookup::StandardFormsDir()
{
    const Directory inBundle = GetBundleResourceDir().GetDir("Standard Forms");
    return inBundle.Exists() ? inBundle : subDir(supportFolder(), "Standard Forms");
}

Directory KrFolderLookup::StandardScriptsDir()
{
    const Directory inBundle = GetBundleResourceDir().GetDir("Standard Scripts");
    return inBundle.Exists() ? inBundle : subDir(supportFolder(), "Standard Scripts");
}

// Sits beside the user folders when Documents exists. The leading '~' in its name matters:
// GetUserList skips such names, so the attachments don't show up as a user.
Directory KrFolderLookup::AttachmentsDir()
{
    const Directory docs = documentsFolder(false);
    if (docs.Exists())
        return subDir(subDir(docs, "Kerrowpost Pro Data"), "~Attachments");
    const Directory support = supportFolder();
    if (!support.Exists() || support.IsReadOnly())
        return support.GetDir("~Attachments");
    Directory made = support;
    return made.CreateDir("~Attachments", Disk::kKeep);
}

Disk::File KrFolderLookup::DefaultUserFile()
{
    const Directory prefs = Disk::FindFolder(Disk::kUserDomain, Disk::kPreferencesFolder, true);
    const Directory dir = subDir(prefs, "Kerrowpost Pro Preferences");
    return dir ? dir.GetFile("Logged User") : Disk::File();
}

// Gives up silently when the file can't be made or opened, so the earlier default simply stays.
void KrFolderLookup::SetDefaultUser(const KrFolderLookup &user)
{
    Disk::File file = DefaultUserFile();
    if (!file || file.Parent().IsReadOnly() || !file.Create(Disk::kKeep))
        return;
    Disk::Writer out(file, Disk::kDataFork);
    if (!out.IsOpen())
        return;
    // The file is one fixed block of 256 bytes: a length byte, up to 255 bytes of text, then
    // zeros. "u1#" is stored as 3, the three characters and 252 zeros.
    unsigned char record[256] = {};
    const std::string encoded = user.Encode();
    const size_t n = std::min<size_t>(encoded.size(), 255);
    record[0] = (unsigned char)encoded.size(); // the length modulo 256, as the file has it
    std::memcpy(record + 1, encoded.data(), n);
    out.Write(record, sizeof record);
}

// Falls back step by step: the stored user if it still exists, else the first listed user that is
// not read-only, else the starting value. That last result can have an empty name or name a
// missing user, so callers must check before calling UserDir, which ends the process on an empty
// name.
KrFolderLookup KrFolderLookup::GetDefaultUser()
{
    KrFolderLookup user("", GetDefaultLocation());
    Disk::Reader in(DefaultUserFile(), Disk::kDataFork);
    unsigned char record[256];
    // A short file is ignored as a whole. The length byte is at most 255, so the text can't run
    // past the 256-byte record.
    if (in.IsOpen() && in.Read(record, sizeof record) == sizeof record)
        user = Decode(std::string(reinterpret_cast<const char *>(record) + 1, record[0]));
    if (!CheckUserExists(user.mUserName, user.mLocation))
        for (const KrFolderLookup &candidate : GetUserList())
            if (!candidate.IsReadOnly())
                return candidate;
    return user;
}

// Support users come first, which also makes them the first choice in GetDefaultUser's fallback.
// The same name can appear twice, once for each location.
std::vector<KrFolderLookup> KrFolderLookup::GetUserList()
{
    std::vector<KrFolderLookup> users;
    const Directory usersDir = supportFolder().GetDir("Users");
    if (usersDir.Exists())
        for (Disk::Iterator it = usersDir.Iterate(2); *it; ++it) {
            const std::string name = (*it).Name();
            if (!name.empty() && name.front() != '~')
                users.emplace_back(name, kSupportFolder);
        }
    const Directory docs = documentsFolder(false);
    if (docs.Exists()) {
        const Directory data = docs.GetDir("Kerrowpost Pro Data");
        if (data.Exists())
            for (Disk::Iterator it = data.Iterate(2); *it; ++it) {
                const std::string name = (*it).Name();
                // Names starting with '.' are skipped here as well as those starting with '~',
                // unlike in the support folder.
                if (!name.empty() && name.front() != '~' && name.front() != '.')
                    users.emplace_back(name, kDocumentsFolder);
            }
    }
    return users;
}

bool KrFolderLookup::CheckUserExists(const std::string &name, int location)
{
    // An empty name counts as missing, so the blank user that GetDefaultUser starts from leads to
    // its fallback.
    if (name.empty())
        return false;
    if (location == kSupportFolder)
        return supportFolder().GetDir("Users").GetDir(name).Exists();
    // Uses GetDir and not subDir, so asking about a user doesn't create one.
    if (location == kDocumentsFolder) {
        const Directory docs = documentsFolder(false);
        return docs.Exists() && docs.GetDir("Kerrowpost Pro Data").GetDir(name).Exists();
    }
    return false;
}

// Makes the user's folder as a side effect on a writable volume. The location must exist and the
// name must not be empty, or the process ends.
Directory KrFolderLookup::UserDir() const
{
    KR_ASSERT(kModule, LocationExists(mLocation));
    KR_ASSERT(kModule, !mUserName.empty());
    if (mLocation == kSupportFolder)
        return subDir(subDir(supportFolder(), "Users"), mUserName);
    if (mLocation == kDocumentsFolder)
        return subDir(subDir(documentsFolder(true), "Kerrowpost Pro Data"), mUserName);
    // The failure function doesn't return, so the method can't run off its end without a value.
    KR_ASSERT(kModule, false);
}

Directory KrFolderLookup::ClientFoldersDir() const { return subDir(UserDir(), "Personal Folders"); }
Directory KrFolderLookup::RulesDir() const { return subDir(UserDir(), "Rules"); }
Directory KrFolderLookup::UserScriptsDir() const { return subDir(UserDir(), "Scripts"); }
Directory KrFolderLookup::UserPreferencesDir() const { return subDir(UserDir(), "Preferences"); }
Directory KrFolderLookup::UserFormsDir() const { return subDir(UserDir(), "Installed Forms"); }
Directory KrFolderLookup::UserMessagesDir() const { return subDir(UserDir(), "Message Store"); }
Directory KrFolderLookup::UserContactsDir() const { return subDir(UserDir(), "Contacts"); }
Directory KrFolderLookup::ClientTrashDir() const { return subDir(UserMessagesDir(), "KR Trash"); }
Directory KrFolderLookup::ClientDraftsDir() const { return subDir(UserMessagesDir(), "KR Drafts"); }
Directory KrFolderLookup::ClientTemplatesDir() const { return subDir(ClientDraftsDir(), "Templates"); }

// Account 0 keeps its mail directly in the message store. Others get a numbered folder: 3 gives
// "Message Store", then "KR SubAccounts", then "3".
Directory KrFolderLookup::AccountDir(long n) const
{
    if (n == 0)
        return UserMessagesDir();
    return subDir(subDir(UserMessagesDir(), "KR SubAccounts"), std::to_string(n));
}

Directory KrFolderLookup::AccountInboxDir(long n) const { return subDir(AccountDir(n), "KR Inbox"); }
Directory KrFolderLookup::AccountOutboxDir(long n) const { return subDir(AccountDir(n), "KR Outbox"); }
Directory KrFolderLookup::AccountSentMailDir(long n) const { return subDir(AccountDir(n), "KR SentMail"); }
Directory KrFolderLookup::AccountReceiptsDir(long n) const { return subDir(AccountDir(n), "KR Receipts"); }

// The mail lies one level below the mailbox. Mailbox "Lists" of account 0 gives "Message Store",
// "KR ServerFolders", "Lists", "KR Inbox".
Directory KrFolderLookup::AccountMailboxDir(long n, const std::string &mailbox) const
{
    return subDir(subDir(subDir(AccountDir(n), "KR ServerFolders"), mailbox), "KR Inbox");
}

// Keyed by the user name alone, so users with the same name in both locations share this folder.
Directory KrFolderLookup::OutboxLockerDir() const
{
    const Directory temp = Disk::FindFolder(Disk::kUserDomain, Disk::kTemporaryFolder, true);
    return subDir(subDir(subDir(temp, "Kerrowpost Pro Temporary"), "OutboxLocker"), mUserName);
}

bool KrFolderLookup::GetUserData(UserData &data) const
{
    // Checked first because UserPreferencesDir would otherwise create the missing user.
    if (!CheckUserExists(mUserName, mLocation))
        return false;
    Disk::Reader in(UserPreferencesDir().GetFile("NameCache Prefs"), Disk::kDataFork);
    // The first 6 bytes are the 4-byte tag and 2-byte version that SetUserData writes. They are
    // skipped without being compared, and the size check makes sure the full block follows them.
    if (!in.IsOpen() || in.Size() < 6 + data.bytes.size())
        return false;
    in.SeekPos(6);
    return in.Read(data.bytes.data(), data.bytes.size()) == data.bytes.size();
}

bool KrFolderLookup::SetUserData(const UserData &data) const
{
    if (!CheckUserExists(mUserName, mLocation))
        return false;
    Disk::File file = UserPreferencesDir().GetFile("NameCache Prefs");
    if (file.Parent().IsReadOnly() || !file.Create(Disk::kKeep))
        return false;
    Disk::Writer out(file, Disk::kDataFork);
    if (!out.IsOpen())
        return false;
    // Empties the file first, so no bytes of an older, longer version remain after the new data.
    out.Resize(0);
    const uint32_t tag = 0x63616348;
    const uint16_t version = 1;
    // The tag and the version are written straight from memory, in the machine's own byte order.
    // Their sizes must add up to the 6 bytes that GetUserData skips.
    out.Write(&tag, sizeof tag);
    out.Write(&version, sizeof version);
    return out.Write(data.bytes.data(), data.bytes.size()) == data.bytes.size();
}

bool KrFolderLookup::IsReadOnly() const
{
    // Must be asked before UserDir, which may create the folder and so hide that the user was
    // missing.
    const bool existed = CheckUserExists(mUserName, mLocation);
    const Directory user = UserDir();
    if (user.IsReadOnly())
        return !existed || !writable(user); // read-only mode: ask, never write a probe
    // If the user's folder could not be made, the parent is tested in its place.
    const Directory where = user.Exists() ? user : user.Parent();
    // Starts as read-only, and only a probe file that was really created changes that. A missing
    // folder or an exception leaves it true.
    bool readOnly = true;
    if (where.Exists()) {
        Disk::File probe = where.GetFile("TestFile");
        try {
            if (probe.Create(Disk::kUnique)) {
                probe.Destroy();
                readOnly = false;
            }
        } catch (const Disk::exception &) {
        }
    }
    // Removes the folder that UserDir made along the way, so the question doesn't leave a new user
    // behind.
    if (!existed)
        DestroyUser(*this);
    return readOnly;
}

namespace {
bool specialFolder(const std::string &name)
{
    for (const char *n : {"Personal Folders", "Message Store", "KR ServerFolders", "KR SubAccounts"})
        if (StringEqual(name, std::string(n)))
            return true;
    return false;
}

// Sets the rights on dir and goes down a limited depth. With recurseAll every direct sub-folder is
// done, and below that only the children of the special folders. "Message Store", "KR SubAccounts"
// and "3" are all reached, but "KR Inbox" inside "3" is not.
void setAccess(const Directory &dir, uint32_t access, bool recurseAll)
{
    Disk::Permissions p = dir.GetPermissions();
    p.accessRights = access;
    dir.SetPermissions(p);
    // Works on a copy, because dir is const and the setting is needed only for this walk.
    Directory plain = dir;
    plain.SetFollowAliases(false); // never through a link
    for (Disk::Iterator it = plain.Iterate(2); *it; ++it) {
        const Directory sub = (*it).GetDir();
        if (recurseAll || specialFolder(dir.Name()))
            setAccess(sub, access, false);
    }
}
} // namespace

bool KrFolderLookup::CleanUpPermissions() const
{
    const Directory user = UserDir();
    // Nothing to repair or no way to repair it counts as success, and this method has no failing
    // result.
    if (!user.Exists() || user.IsReadOnly())
        return true;
    // The owner gets full rights; nobody else gains any.
    uint32_t access = (user.GetPermissions().accessRights & 0x00FFFFFF) | 0x07;
    // For Documents the two middle bytes are cleared too. Rights of 0x81050503 first become
    // 0x00050507 and then 0x00000007, while in the support folder they stay 0x00050507.
    if (mLocation == kDocumentsFolder)
        access &= 0xFF0000FF;
    setAccess(user, access, true);
    return true;
}

// Refuses if a user of that name is already at the target, so existing data is not replaced. The
// target location must exist, as UserDir ends the process otherwise.
bool KrFolderLookup::CopyToLocation(Location location)
{
    if (location == mLocation)
        return true;
    if (CheckUserExists(mUserName, location))
        return false;
    const Directory current = UserDir();
    if (current.IsReadOnly())
        return false;
    // UserDir builds its path from mLocation, so the old folder must be taken before this line and
    // the new one after it.
    mLocation = location;
    Directory target = UserDir();
    const Directory parent = target.Parent();
    // UserDir has just made an empty folder at the target. It is removed so the whole old folder
    // can be placed under the parent.
    target.Destroy();
    return current.CopyToDir(parent, Disk::kKeep).Exists();
}

// Follows the same steps as CopyToLocation, but the old folder itself is moved.
bool KrFolderLookup::MoveToLocation(Location location)
{
    if (location == mLocation)
        return true;
    if (CheckUserExists(mUserName, location))
        return false;
    Directory current = UserDir();
    if (current.IsReadOnly())
        return false;
    mLocation = location;
    Directory target = UserDir();
    const Directory parent = target.Parent();
    target.Destroy();
    return current.MoveToDir(parent, Disk::kKeep);
}

// On a read-only volume the object is returned without a folder, so the caller can't take the
// result as proof that the user exists.
KrFolderLookup KrFolderLookup::CreateUser(const std::string &name, Location location)
{
    KrFolderLookup user(name, location);
    Directory dir = user.UserDir();
    if (!dir.IsReadOnly())
        dir.Create(Disk::kKeep);
    return user;
}

// Goes through UserDir and its assertions, so it needs a name and an existing location. A missing
// folder may be made and then removed again.
void KrFolderLookup::DestroyUser(const KrFolderLookup &user)
{
    Directory dir = user.UserDir();
    if (!dir.IsReadOnly())
        dir.Destroy();
}

void KrFolderLookup::CleanUpTemporaryDir()
{
    // Uses GetDir so that the folder isn't made just to be destroyed. OutboxLockerDir builds its
    // folders under the same name.
    Directory temp = Disk::GetTemporaryFolder().GetDir("Kerrowpost Pro Temporary");
    if (temp.Exists() && !temp.IsReadOnly())
        temp.Destroy();
}

void KrFolderLookup::PurgeAttachmentsDir(bool force)
{
    // Without a Documents folder nothing is removed, so the "~Attachments" in the support folder
    // is left alone even with force.
    if (!force || !documentsFolder(false).Exists())
        return;
    Directory dir = AttachmentsDir();
    if (dir.Exists() && !dir.IsReadOnly())
        dir.Destroy();
}
