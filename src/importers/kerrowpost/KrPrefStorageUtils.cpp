/*
 * Keeps each preference group as a named PREF resource in one of three files that belong to the
 * active user. SetActiveUser has to succeed first: the file paths are built from that user, and
 * without one Load returns an empty item. Load, Save and Remove open the file anew for each call
 * through openPrefFile, so no file stays open in the shared state. Backup and Restore work on the
 * whole file through a copy with .bak added to its path.
 */
#include "importers/kerrowpost/KrPrefStorageUtils.h"

#include "core/Log.h"
#include "importers/kerrowpost/KrAssert.h"
#include "importers/macfiles/ResourceFile.h"

static const char kModule[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Disk/KrPrefStorageUtils";

using tbv::macfiles::fourCC;
using tbv::macfiles::ResourceFile;

std::optional<KrFolderLookup> KrPrefStorageUtils::sCurrentUser;
// Records the target of the last Load made with an active user, even if its file couldn't be
// opened.
std::optional<KrPrefTargetT> KrPrefStorageUtils::sLastLoaded;

std::optional<KrPrefTargetT> KrPrefStorageUtils::LastLoadedTarget()
{
    return sLastLoaded;
}

namespace {

const auto kPref = fourCC("PREF");

std::string nameOf(const pascal_string<255> &name) { return std::string(name.data(), size_t(name.size())); }

// Opens the target's resources; a missing file is created first unless the volume is read-only.
std::unique_ptr<ResourceFile> openPrefFile(KrPrefTargetT target, ResourceFile::Permission permission)
{
    Disk::File file = KrPrefStorageUtils::GetPrefFile(target);
    // Nothing can be created or changed on a read-only volume, so a write request or a missing
    // file gives null here. Callers must test for it.
    if (file.Parent().IsReadOnly()) {
        if (permission == ResourceFile::ReadWrite || !file.Exists())
            return nullptr;
        return ResourceFile::open(file.HostPath(), ResourceFile::Read);
    }
    if (!file.Exists()) {
        if (!file.Create(0))
            return nullptr;
        file.SetFileType(Disk::FileType(krCode("PREF"), krCode("QnLP")), 0);
        // A newly created file has no resource structure yet, so this must come before the open
        // below.
        if (!ResourceFile::createEmpty(file.HostPath()))
            return nullptr;
    }
    return ResourceFile::open(file.HostPath(), permission);
}

} // namespace

void KrPrefStorageUtils::SetActiveUser(const KrFolderLookup &user)
{
    // Both are cleared first, so a failed switch leaves no active user instead of the previous
    // one.
    sCurrentUser.reset();
    sLastLoaded.reset();
    if (user.Name().empty()) {
        TBVLog("empty");
        return;
    }
    if (!KrFolderLookup::CheckUserExists(user.Name(), user.GetLocation())) {
        TBVLog("error");
        if (!user.UserDir().IsReadOnly())
            KrFolderLookup::CreateUser(user.Name(), user.GetLocation());
    }
    // Checked again because the creation above may have failed, or been skipped on a read-only
    // volume.
    if (KrFolderLookup::CheckUserExists(user.Name(), user.GetLocation())) {
        TBVLog("%s", user.Name().c_str());
        sCurrentUser = user;
    }
}

// Leaves sLastLoaded as it is, unlike SetActiveUser.
void KrPrefStorageUtils::ClearActiveUser() { sCurrentUser.reset(); }

KrFolderLookup KrPrefStorageUtils::GetActiveUser()
{
    // With no active user the result has an empty name, which callers can test for.
    return sCurrentUser ? *sCurrentUser : KrFolderLookup("", KrFolderLookup::GetDefaultLocation());
}

Disk::File KrPrefStorageUtils::GetPrefFile(KrPrefTargetT target)
{
    // Targets run from 0 to 2. Anything else throws a plain int, which a handler for
    // std::exception won't catch.
    if (target < 0 || target > 2)
        throw -1;
    KR_ASSERT(kModule, sCurrentUser);
    switch (target) {
    case 0: return sCurrentUser->UserContactsDir().GetFile("Preferences");
    case 1: return sCurrentUser->UserPreferencesDir().GetFile("KR Pro Networker Prefs");
    default: return sCurrentUser->UserPreferencesDir().GetFile("KR Pro Client Prefs");
    }
}

bool KrPrefStorageUtils::PrefFileExists(KrPrefTargetT target) { return GetPrefFile(target).Exists(); }

Data KrPrefStorageUtils::Load(KrPrefTargetT target, const pascal_string<255> &name)
{
    if (target < 0 || target > 2)
        throw -1;
    Data item;
    if (!sCurrentUser)
        return item;
    sLastLoaded = target;
    auto file = openPrefFile(target, ResourceFile::Read);
    if (!file)
        return item;
    // A missing resource, file or user all give the same empty item, which most groups'
    // Internalize turns into defaults.
    if (const auto *r = file->getNamed(kPref, nameOf(name)))
        item.assign(reinterpret_cast<const char *>(r->data.data()), r->data.size());
    return item;
}

void KrPrefStorageUtils::Save(KrPrefTargetT target, const pascal_string<255> &name, const Data &item)
{
    GetPrefFile(target); // checks the target and the active user
    auto file = openPrefFile(target, ResourceFile::ReadWrite);
    if (!file)
        return;
    const auto *bytes = reinterpret_cast<const uint8_t *>(item.data());
    std::vector<uint8_t> image(bytes, bytes + item.size());
    // An existing resource keeps its id and gets new contents. Adding without this test would
    // leave two resources with one name.
    if (const auto *r = file->getNamed(kPref, nameOf(name)))
        file->change(kPref, r->id, std::move(image));
    else
        file->add(kPref, file->uniqueId(kPref), nameOf(name), std::move(image));
    file->close();
}

void KrPrefStorageUtils::Remove(KrPrefTargetT target, const pascal_string<255> &name)
{
    GetPrefFile(target);
    auto file = openPrefFile(target, ResourceFile::ReadWrite);
    if (!file)
        return;
    // A name that isn't there is no error, and the file is still closed.
    if (const auto *r = file->getNamed(kPref, nameOf(name)))
        file->remove(kPref, r->id);
    file->close();
}

void KrPrefStorageUtils::Backup(KrPrefTargetT target)
{
    const Disk::File file = GetPrefFile(target);
    if (!file.Exists() || file.Parent().IsReadOnly())
        return;
    // Replaces the previous copy, so one backup is kept for each file.
    file.CopyToPos(Disk::Object(file.GetPath() + ".bak"), Disk::kReplace);
}

void KrPrefStorageUtils::Restore(KrPrefTargetT target)
{
    Disk::File file = GetPrefFile(target);
    if (file.Parent().IsReadOnly())
        return;
    // The current file is removed before the backup is looked for. Without a .bak the target ends
    // up with no file, and the next Load creates an empty one.
    if (file.Exists())
        file.Destroy();
    const Disk::File backup(file.GetPath() + ".bak");
    if (backup.Exists())
        backup.CopyToPos(Disk::Object(file.GetPath()), 0);
}

std::string KrPrefStorageUtils::GetContactDatabasePath() { return GetPrefFile(0).GetPath(); }
